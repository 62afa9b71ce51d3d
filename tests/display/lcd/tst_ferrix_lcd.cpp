/*
 * Tests FerrixLcd, which turns drawing, storing, LED and power calls into numbered MQTT requests
 * under a configurable topic root and reads status and info documents back from the board. A fake
 * board on a local Mosquitto broker records each request as topic, raw payload, parsed body,
 * method and bank, so every test calls FerrixLcd first and then waits for the fake to have seen a
 * given count. Each test function gets a fresh FerrixLcd, client, board and log from init(), while
 * the broker, settings folder and Configuration live for the whole run. Screens are also rendered
 * offline through FerrixLcdPrivate::renderScreen, which gives the reference image compared with
 * PNG buffers that were sent or dumped to disk.
 */
#include "display/FerrixLcd.h"
#include "display/FerrixLcdPrivate.h"
#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "support/FakeLcdBoard.h"
#include "support/GuiTestMain.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"
#include "support/ServiceFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using testsupport::FakeLcdBoard;

namespace {

// The default topic root; init() writes it into the configuration before each test, so a test that
// changes the root does not leak into the next one.
const QString Base = QStringLiteral("vorn/ferrix-lcd");

// Builds a rectangle from inclusive corners, as QRect(QPoint, QPoint) does: box(0, 26, 79, 65) is
// 80 wide and 40 high, since both edge pixels count.
QRect box(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// A PNG file of one colour, or of two: the first `split` columns in `left`.
QString writePicture(const QString& path, QSize size, QColor color, int split = 0,
                     QColor left = Qt::red)
{
    // RGB888 matches the format renderScreen returns, so the pixels a test draws here compare one
    // to one with rendered screens.
    QImage image(size, QImage::Format_RGB888);
    image.fill(color);
    QPainter painter(&image);
    // With split 0 the picture stays one colour; otherwise the left stripe is painted over the
    // fill.
    if (split > 0)
        painter.fillRect(0, 0, split, size.height(), left);
    // The painter must end before the save, or the stripe might not be in the file.
    painter.end();
    image.save(path, "PNG");
    return path;
}

} // namespace

// Each slot runs between init() and cleanup(), and the members below carry the shared setup across
// those calls.
class TestFerrixLcd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestsAreNumberedAcrossMethods();
    void drawRequestsRepeatedAndVaried();
    void baseWithTrailingSlash();
    void storeScreenSendsPngOfScreenSize();
    void storedScreenSentAgainFollowsItsPicture();
    void storeImageVariants();
    void emptyScreenIsNeverStored();
    void ledPlay_data();
    void ledPlay();
    void symbolsAreCentredAndClipped();
    void textsPaintOverSymbols();
    void status_data();
    void status();
    void malformedPayloadIsDropped();
    void info();
    void baseChangedWhileRunning();
    void dumpScreenWritesCleanedFileName();

private:
    QTemporaryDir m_dir;
    // One broker for the whole run, started in initTestCase; each test's board and client connect
    // to it anew.
    testsupport::MosquittoBroker m_broker;
    std::unique_ptr<Configuration> m_config;
    std::unique_ptr<testsupport::MqttTestLog> m_log;
    std::unique_ptr<manager::MqttClient> m_client;
    std::unique_ptr<FerrixLcd> m_lcd;
    std::unique_ptr<FakeLcdBoard> m_board;
};

// Settings are moved into the temporary folder before the Configuration is made, so reads and
// writes go there and not to the user's settings.
void TestFerrixLcd::initTestCase()
{
    QVERIFY(testsupport::useTemporarySettings(m_dir));
    QVERIFY(m_broker.start());
    m_config.reset(new Configuration);
}

// The board connects before the client so it already listens when FerrixLcd sends its first
// request; the FerrixLcd is built before its client connects.
void TestFerrixLcd::init()
{
    m_config->set(QStringLiteral("ferrix-lcd/base"), Base);
    m_log.reset(new testsupport::MqttTestLog);
    m_board.reset(new FakeLcdBoard(Base));
    QVERIFY(m_board->connectTo(m_broker));
    m_client.reset(new manager::MqttClient);
    // FerrixLcd keeps only the raw client pointer, so the client must outlive it.
    m_lcd.reset(new FerrixLcd(m_client.get()));
    QVERIFY(testsupport::connectClient(*m_client, m_broker));
}

// The FerrixLcd goes first so it never holds a client that has already been destroyed; the board
// and log follow once no more traffic can arrive.
void TestFerrixLcd::cleanup()
{
    m_lcd.reset();
    m_client.reset();
    m_board.reset();
    m_log.reset();
}

// The request number is one counter shared by all methods of one FerrixLcd, starting at 1 for a
// fresh instance: five calls of four kinds give the suffixes 1 to 5.
void TestFerrixLcd::requestsAreNumberedAcrossMethods()
{
    m_lcd->lcdClear();
    m_lcd->lcdShowScreen(3, box(0, 26, 79, 65));
    m_lcd->lcdShowScreen(0);
    m_lcd->lcdOn();
    m_lcd->lcdOff();
    // Waiting for five requests before reading makes sure all of them arrived in the order they
    // were sent.
    QVERIFY(m_board->waitForRequests(5));

    const QList<FakeLcdBoard::Request> requests = m_board->requests();
    QCOMPARE(requests.at(0).topic, QByteArray("vorn/ferrix-lcd/lcd/clear/request/1"));
    QCOMPARE(requests.at(0).payload, QByteArray("{}"));
    QCOMPARE(requests.at(1).topic, QByteArray("vorn/ferrix-lcd/lcd/draw/bitmap/request/2"));
    // The JSON keys come out sorted, and box(0, 26, 79, 65) gives width 79 - 0 + 1 = 80 and height
    // 65 - 26 + 1 = 40.
    QCOMPARE(requests.at(1).payload,
             QByteArray(R"({"bank":3,"height":40,"width":80,"x":0,"y":26})"));
    // lcdShowScreen with a bank alone draws the whole 128 x 64 screen from the origin.
    QCOMPARE(requests.at(2).body,
             (QJsonObject{{"bank", 0}, {"x", 0}, {"y", 0}, {"width", 128}, {"height", 64}}));
    QCOMPARE(requests.at(3).topic, QByteArray("vorn/ferrix-lcd/lcd/enable/request/4"));
    QCOMPARE(requests.at(3).payload, QByteArray("{}"));
    QCOMPARE(requests.at(4).topic, QByteArray("vorn/ferrix-lcd/lcd/disable/request/5"));
    // No sixth request appears, for example a second send of the same call.
    QVERIFY(m_board->staysAt(5));
}

// Each draw carries its own bank and box, also when drawn before or again
// after others; only the number goes on.
void TestFerrixLcd::drawRequestsRepeatedAndVaried()
{
    // Each entry after the first differs from the first in one field only (bank, left, top, right
    // or bottom), and the first and last are equal, so a cache of earlier boxes would show up as a
    // wrong body.
    const QList<std::pair<int, QRect>> draws{
        {3, box(0, 26, 79, 65)}, {3, box(0, 26, 79, 65)}, {4, box(0, 26, 79, 65)},
        {3, box(1, 26, 79, 65)}, {3, box(0, 27, 79, 65)}, {3, box(0, 26, 78, 65)},
        {3, box(0, 26, 79, 64)}, {3, box(0, 26, 79, 65)}};
    for (const auto& draw : draws)
        m_lcd->lcdShowScreen(draw.first, draw.second);
    // Draws are not merged or dropped when they repeat: all eight arrive.
    QVERIFY(m_board->waitForRequests(draws.size()));

    const QList<FakeLcdBoard::Request> requests = m_board->requests();
    for (int i = 0; i < draws.size(); ++i) {
        const QRect& r = draws.at(i).second;
        QCOMPARE(requests.at(i).topic,
                 QByteArray("vorn/ferrix-lcd/lcd/draw/bitmap/request/") + QByteArray::number(i + 1));
        QCOMPARE(requests.at(i).body, (QJsonObject{{"bank", draws.at(i).first},
                                                   {"x", r.left()},
                                                   {"y", r.top()},
                                                   {"width", r.width()},
                                                   {"height", r.height()}}));
    }
}

// The trailing slash in the root must not give a double slash in the topic.
void TestFerrixLcd::baseWithTrailingSlash()
{
    m_config->set(QStringLiteral("ferrix-lcd/base"), Base + QLatin1Char('/'));
    m_lcd->lcdClear();
    QVERIFY(m_board->waitForRequests(1));
    QCOMPARE(m_board->requests().at(0).topic, QByteArray("vorn/ferrix-lcd/lcd/clear/request/1"));
}

// The same texts are stored twice: once at full screen size and compressed by default, and once at
// 80 x 40 with compression turned off.
void TestFerrixLcd::storeScreenSendsPngOfScreenSize()
{
    FerrixLcd::Screen screen;
    screen.size = QSize(128, 64);
    screen.texts.append({QStringLiteral("VALID"), box(0, 0, 127, 19),
                         QFont(QStringLiteral("Helvetica"), 10, QFont::Bold), 132});
    m_lcd->lcdStoreScreen(5, screen);
    screen.size = QSize(80, 40);
    m_lcd->lcdStoreScreen(2, screen, false);
    QVERIFY(m_board->waitForRequests(2));

    const QList<FakeLcdBoard::Request> requests = m_board->requests();
    const FakeLcdBoard::Request& full = requests.at(0);
    QCOMPARE(full.topic, QByteArray("vorn/ferrix-lcd/lcd/store/buffer/request/1"));
    QCOMPARE(full.bank(), 5);
    QCOMPARE(full.body.value("width").toInt(), 128);
    QCOMPARE(full.body.value("height").toInt(), 64);
    QCOMPARE(full.body.value("compressed"), QJsonValue(true));
    const QString hex = full.body.value("buffer").toString();
    // The buffer is the PNG file as hex text, so a PNG starts with its fixed signature bytes, here
    // in lower case.
    QVERIFY(hex.startsWith(QLatin1String("89504e47"))); // the PNG signature, lower case
    QCOMPARE(hex, hex.toLower());
    const QImage decoded = QImage::fromData(full.buffer(), "PNG");
    QCOMPARE(decoded.size(), QSize(128, 64));
    // The PNG decodes to exactly what renderScreen draws for a screen with only these texts.
    QCOMPARE(decoded.convertToFormat(QImage::Format_RGB888),
             FerrixLcdPrivate::renderScreen(FerrixLcd::Screen{QSize(128, 64), {}, screen.texts}));

    const FakeLcdBoard::Request& inset = requests.at(1);
    QCOMPARE(inset.body.value("compressed"), QJsonValue(false));
    // The image sent follows the screen's own size, not the full display's.
    QCOMPARE(QImage::fromData(inset.buffer(), "PNG").size(), QSize(80, 40));
    QCOMPARE(inset.body.value("width").toInt(), 80);
}

// A screen stored again is sent as before, without drawing it anew, until
// its picture file changes; a request for another bank names that bank.
void TestFerrixLcd::storedScreenSentAgainFollowsItsPicture()
{
    // A black 20 x 20 picture, smaller than its 40 x 64 box, so it is centred inside it.
    const QString picture = writePicture(m_dir.filePath("again.png"), QSize(20, 20), Qt::black);
    FerrixLcd::Screen screen;
    screen.size = QSize(128, 64);
    screen.symbols.append({picture, box(0, 0, 39, 63)});
    screen.texts.append({QStringLiteral("VALID"), box(40, 0, 127, 63),
                         QFont(QStringLiteral("Helvetica"), 9, QFont::Bold), 132});
    m_lcd->lcdStoreScreen(5, screen);
    // The same screen stored twice in a row still sends a second request, with a new number.
    m_lcd->lcdStoreScreen(5, screen);
    m_lcd->lcdStoreScreen(4, screen);
    QVERIFY(m_board->waitForRequests(3));
    QList<FakeLcdBoard::Request> requests = m_board->requests();
    QCOMPARE(requests.at(1).topic, QByteArray("vorn/ferrix-lcd/lcd/store/buffer/request/2"));
    // Payloads are equal byte for byte, so the bank and the buffer both match the first store.
    QCOMPARE(requests.at(1).payload, requests.at(0).payload);
    QCOMPARE(requests.at(2).bank(), 4);
    // For bank 4 only the bank differs; the buffer is the one already made.
    QCOMPARE(requests.at(2).buffer(), requests.at(0).buffer());

    // Replaced by a white picture of another size: the symbol disappears.
    QFile::remove(picture);
    // The file is removed and written again with another size, so a check on the file's size or
    // time sees the change.
    writePicture(picture, QSize(21, 21), Qt::white);
    m_lcd->lcdStoreScreen(5, screen);
    QVERIFY(m_board->waitForRequests(4));
    requests = m_board->requests();
    // The new buffer differs from the old one, so the picture was read again and not taken from an
    // earlier render.
    QVERIFY(requests.at(3).buffer() != requests.at(0).buffer());
    QCOMPARE(QImage::fromData(requests.at(3).buffer(), "PNG").convertToFormat(QImage::Format_RGB888),
             FerrixLcdPrivate::renderScreen(screen));
    // Exactly four requests: no extra store was sent when the picture changed.
    QVERIFY(m_board->staysAt(4));
}

void TestFerrixLcd::storeImageVariants()
{
    QImage image(30, 20, QImage::Format_RGB888);
    image.fill(Qt::black);
    m_lcd->lcdStoreImage(1, image);
    m_lcd->lcdStoreImage(4, QStringLiteral("/opt/pictures/logo.png"));
    QVERIFY(m_board->waitForRequests(2));

    const QList<FakeLcdBoard::Request> requests = m_board->requests();
    QCOMPARE(requests.at(0).method, QStringLiteral("lcd/store/buffer"));
    QCOMPARE(requests.at(0).body.value("width").toInt(), 30);
    QCOMPARE(requests.at(0).body.value("height").toInt(), 20);
    QCOMPARE(QImage::fromData(requests.at(0).buffer(), "PNG").size(), QSize(30, 20));
    QCOMPARE(requests.at(1).topic, QByteArray("vorn/ferrix-lcd/lcd/store/file/request/2"));
    QCOMPARE(requests.at(1).body, (QJsonObject{{"bank", 4},
                                               {"width", 128},
                                               {"height", 64},
                                               {"path", "/opt/pictures/logo.png"},
                                               {"compressed", true}}));
}

// A store of nothing would fill a bank from an empty buffer of size -1 x -1:
// it is not sent, and the request numbers stay consecutive.
void TestFerrixLcd::emptyScreenIsNeverStored()
{
    // A default Screen and a null QImage are both empty, and each logs the warning checked below
    // instead of sending.
    m_lcd->lcdStoreScreen(5, FerrixLcd::Screen());
    m_lcd->lcdStoreImage(5, QImage());
    m_lcd->lcdClear();
    QVERIFY(m_board->waitForRequests(1));
    // The clear gets number 1, so neither skipped store used up a request number.
    QVERIFY(m_board->staysAt(1));
    QCOMPARE(m_board->requests().at(0).topic,
             QByteArray("vorn/ferrix-lcd/lcd/clear/request/1"));
    const QString warning = QStringLiteral("[ferrix-lcd] Not storing an empty image in bank 5");
    // Exactly two warnings, one per skipped store, both naming bank 5.
    QCOMPARE(m_log->texts(warning).size(), 2);
}

void TestFerrixLcd::ledPlay_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("blue");
    QTest::newRow("lime") << QColor("lime") << 0 << 255 << 0;
    QTest::newRow("red") << QColor("red") << 255 << 0 << 0;
    // A colour given in hex goes through as its own channel values: 0x20 is 32.
    QTest::newRow("already validated") << QColor("#20ff00") << 32 << 255 << 0;
}

void TestFerrixLcd::ledPlay()
{
    QFETCH(QColor, color);
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, blue);
    m_lcd->ledPlay(color);
    QVERIFY(m_board->waitForRequests(1));
    const FakeLcdBoard::Request request = m_board->requests().at(0);
    QCOMPARE(request.topic, QByteArray("vorn/ferrix-lcd/led/play/request/1"));
    const QJsonObject lit{{"r", red}, {"g", green}, {"b", blue}};
    const QJsonObject dark{{"r", 0}, {"g", 0}, {"b", 0}};
    // ledPlay sends one fixed pattern, repeated three times: the colour for 100 and black for 50.
    const QJsonObject expected{
        {"repeat", 3},
        {"steps", QJsonArray{QJsonObject{{"color", lit}, {"duration", 100}},
                             QJsonObject{{"color", dark}, {"duration", 50}}}}};
    QCOMPARE(request.body, expected);
}

// Renders without any board traffic, checking where symbols land and how they are clipped.
void TestFerrixLcd::symbolsAreCentredAndClipped()
{
    const QString square =
        writePicture(m_dir.filePath("square.png"), QSize(30, 30), Qt::black);
    // 70 wide in a 64-wide box at left 0: drawn from x = -3, so its first
    // three (red) columns fall off the screen.
    const QString wide =
        writePicture(m_dir.filePath("wide.png"), QSize(70, 10), Qt::black, 3, Qt::red);

    FerrixLcd::Screen screen;
    screen.size = QSize(128, 64);
    screen.symbols.append({square, box(0, 30, 63, 73)});
    screen.symbols.append({wide, box(0, 0, 63, 9)});
    screen.symbols.append({m_dir.filePath("missing.png"), box(64, 0, 127, 63)});
    // The missing file is in the list as well; renderScreen must go on past it and not fail.
    const QImage image = FerrixLcdPrivate::renderScreen(screen);

    QCOMPARE(image.size(), QSize(128, 64));
    QCOMPARE(image.format(), QImage::Format_RGB888);
    // The square: columns 17..46, rows 37..66, the rows below 63 clipped.
    QCOMPARE(image.pixelColor(17, 37), QColor(Qt::black));
    QCOMPARE(image.pixelColor(46, 63), QColor(Qt::black));
    // The pixels just left of, above and right of the square stay at the white background.
    QCOMPARE(image.pixelColor(16, 37), QColor(Qt::white));
    QCOMPARE(image.pixelColor(17, 36), QColor(Qt::white));
    QCOMPARE(image.pixelColor(47, 50), QColor(Qt::white));
    // The wide picture: its column 3 lands on x = 0, its last on x = 66.
    QCOMPARE(image.pixelColor(0, 5), QColor(Qt::black));
    QCOMPARE(image.pixelColor(66, 5), QColor(Qt::black));
    QCOMPARE(image.pixelColor(67, 5), QColor(Qt::white));
    // The unreadable file draws nothing.
    QCOMPARE(image.pixelColor(100, 30), QColor(Qt::white));

    // A default Screen has no size, so renderScreen gives a null image, which is what lets the
    // stores skip it.
    QVERIFY(FerrixLcdPrivate::renderScreen(FerrixLcd::Screen()).isNull());
}

void TestFerrixLcd::textsPaintOverSymbols()
{
    const QString black = writePicture(m_dir.filePath("black.png"), QSize(128, 64), Qt::black);
    FerrixLcd::Screen screen;
    screen.size = QSize(128, 64);
    screen.texts.append({QStringLiteral("Ω"), box(0, 0, 127, 63),
                         QFont(QStringLiteral("Helvetica"), 40, QFont::Bold), 132});
    // First the text alone, to show that the glyph really inks pixels in this font; otherwise the
    // black-over-black check below would prove nothing.
    const QImage textOnly = FerrixLcdPrivate::renderScreen(screen);
    int inked = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x)
            inked += textOnly.pixelColor(x, y) != QColor(Qt::white);
    // The threshold of 50 pixels only rules out a blank or near-blank render.
    QVERIFY2(inked > 50, "a Greek glyph must be drawn in black on white");

    // Symbols are drawn first whatever the list order, texts over them in
    // black: on an all-black symbol nothing but black remains.
    screen.symbols.append({black, box(0, 0, 127, 63)});
    // The symbol comes after the text in neither list, yet it is drawn beneath it; a sample every
    // 7 rows and 5 columns must all be black.
    const QImage over = FerrixLcdPrivate::renderScreen(screen);
    for (int y = 0; y < 64; y += 7)
        for (int x = 0; x < 128; x += 5)
            QCOMPARE(over.pixelColor(x, y), QColor(Qt::black));
}

// Each row gives a raw status payload and what statusStruct must hold after it, with serviceStatus
// derived from service and active.
void TestFerrixLcd::status_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("active");
    QTest::addColumn<int>("uptime");
    QTest::addColumn<bool>("service");
    QTest::addColumn<QString>("serviceStatus");

    // Service and device both up give GOOD; the extra temp field is ignored.
    QTest::newRow("good")
        << QByteArray(R"({"service":true,"device":{"active":true,"uptime":812,"temp":41}})")
        << true << 812 << true << "GOOD";
    // No device object: active stays false and the service being up gives WARNING.
    QTest::newRow("no device") << QByteArray(R"({"service":true})") << false << 0 << true
                               << "WARNING";
    // With the service down the result is CRITICAL even though the device is active; uptime is
    // absent, so it reads 0.
    QTest::newRow("service down") << QByteArray(R"({"service":false,"device":{"active":true}})")
                                  << true << 0 << false << "CRITICAL";
    // An empty payload clears everything and counts as CRITICAL, but is still taken and signalled.
    QTest::newRow("empty payload") << QByteArray() << false << 0 << false << "CRITICAL";
    // Values of the wrong JSON type are read as absent, not converted: "yes", 1 and "9" all give
    // false or 0.
    QTest::newRow("wrong types")
        << QByteArray(R"({"service":"yes","device":{"active":1,"uptime":"9"}})") << false << 0
        << false << "CRITICAL";
    // An uptime that does not fit an int becomes 0, while the other fields are still taken, giving
    // GOOD.
    QTest::newRow("uptime out of range")
        << QByteArray(R"({"service":true,"device":{"active":true,"uptime":1e300}})") << true << 0
        << true << "GOOD";
}

void TestFerrixLcd::status()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, active);
    QFETCH(int, uptime);
    QFETCH(bool, service);
    QFETCH(QString, serviceStatus);

    // A fresh FerrixLcd has no status yet, so serviceStatus is an empty string, not CRITICAL.
    QCOMPARE(m_lcd->statusStruct().serviceStatus, QString());
    QSignalSpy spy(m_lcd.get(), &FerrixLcd::status);
    QVERIFY(m_board->peer().publish(Base + QStringLiteral("/status"), payload));
    // Status is published by the fake and waited for through the signal, with a long timeout
    // because the subscription may still be on its way.
    QVERIFY(spy.wait(10000));

    const FerrixLcd::Status status = m_lcd->statusStruct();
    QCOMPARE(status.active, active);
    QCOMPARE(status.uptime, uptime);
    QCOMPARE(status.service, service);
    QCOMPARE(status.serviceStatus, serviceStatus);
    // An empty payload counts as {}.
    const QVariantMap expected = QJsonDocument::fromJson(payload).object().toVariantMap();
    // The signal carries the whole parsed object as a map, not just the fields that were read.
    QCOMPARE(spy.at(0).at(0).toMap(), expected);
}

void TestFerrixLcd::malformedPayloadIsDropped()
{
    QSignalSpy statusSpy(m_lcd.get(), &FerrixLcd::status);
    // First a good status, so a later overwrite would show up in the fields checked at the end.
    QVERIFY(m_board->publishStatus(true, true, 5));
    QVERIFY(statusSpy.wait(10000));

    // The JSON is cut off before its closing brace, so it cannot parse.
    QVERIFY(m_board->peer().publish(Base + QStringLiteral("/status"), "{\"service\":false"));
    const QString warning =
        QStringLiteral("[ferrix-lcd] Received malformed data on topic: vorn/ferrix-lcd/status");
    // The warning names the full topic; waiting for it shows the payload was handled, not merely
    // slow.
    QVERIFY(m_log->waitFor(warning, 10000) >= 0);
    QCOMPARE(statusSpy.size(), 1);
    // A malformed payload leaves the last good status unchanged and emits no signal.
    QCOMPARE(m_lcd->statusStruct().serviceStatus, QStringLiteral("GOOD"));
    QCOMPARE(m_lcd->statusStruct().uptime, 5);
}

void TestFerrixLcd::info()
{
    QSignalSpy spy(m_lcd.get(), &FerrixLcd::info);
    const QJsonObject document{
        {"device", QJsonObject{{"firmwareVersion", "2.4.1"},
                               {"hardwareId", "LCD-0042"},
                               {"hardwareVersion", "C"},
                               {"serial", "X9"}}},
        {"service", QJsonObject{{"type", "ferrix-lcd"}, {"version", "1.7.0"}}}};
    // Info is not retained: sent again until the client, whose subscription
    // may still be on its way to the broker, has heard it.
    for (int attempt = 0; attempt < 50 && spy.isEmpty(); ++attempt) {
        QVERIFY(m_board->publishInfo(document));
        spy.wait(200);
    }
    QVERIFY(!spy.isEmpty());

    // Info fields are read from the device and service objects; the serial is sent but not
    // checked.
    const FerrixLcd::Info info = m_lcd->infoStruct();
    QCOMPARE(info.firmwareVersion, QStringLiteral("2.4.1"));
    QCOMPARE(info.hardwareId, QStringLiteral("LCD-0042"));
    QCOMPARE(info.hardwareVersion, QStringLiteral("C"));
    QCOMPARE(info.type, QStringLiteral("ferrix-lcd"));
    QCOMPARE(info.version, QStringLiteral("1.7.0"));
    QCOMPARE(spy.at(0).at(0).toMap(), document.toVariantMap());
    // An info message must not touch the status fields.
    QCOMPARE(m_lcd->statusStruct().serviceStatus, QString()); // info is no status
}

// Requests follow a new root at once; status and info stay subscribed on
// the old root and are compared with the new one, so neither is taken.
void TestFerrixLcd::baseChangedWhileRunning()
{
    // A second fake board on the new root receives what FerrixLcd sends once the setting changes.
    FakeLcdBoard other(QStringLiteral("vorn/other-lcd"));
    QVERIFY(other.connectTo(m_broker));
    m_config->set(QStringLiteral("ferrix-lcd/base"), QStringLiteral("vorn/other-lcd"));

    QSignalSpy spy(m_lcd.get(), &FerrixLcd::status);
    // Sent after the change, without a restart, and numbered 1 as the first request of this
    // FerrixLcd.
    m_lcd->lcdClear();
    QVERIFY(other.waitForRequests(1));
    QCOMPARE(other.requests().at(0).topic, QByteArray("vorn/other-lcd/lcd/clear/request/1"));

    QVERIFY(m_board->publishStatus(true));
    QVERIFY(other.publishStatus(true));
    // Half a second for status messages from either root to arrive; none may give a signal.
    QTest::qWait(500);
    QCOMPARE(spy.size(), 0);
    // The old board saw nothing, so no request was still sent on the old root.
    QCOMPARE(m_board->requests().size(), 0);
}

void TestFerrixLcd::dumpScreenWritesCleanedFileName()
{
    FerrixLcd::Screen screen;
    screen.size = QSize(128, 64);
    // The text holds a line break and is drawn in a box to the right, into a screen that is only
    // written to disk.
    screen.texts.append({QStringLiteral("Card\nBlocked"), box(40, 15, 127, 63),
                         QFont(QStringLiteral("Helvetica"), 8), 132});
    // The folder does not exist yet and contains a "." part; lcdDumpScreen creates it and writes
    // to the cleaned path.
    const QString folder = m_dir.filePath(QStringLiteral("previews/./deep/en"));
    m_lcd->lcdDumpScreen(screen, folder, QStringLiteral("Card Blocked (Lost)"));

    // The name is lowered and each space and parenthesis becomes an underscore: "Card Blocked
    // (Lost)" gives "card_blocked__lost_", then ".png".
    const QString file = m_dir.filePath(QStringLiteral("previews/deep/en/card_blocked__lost_.png"));
    QVERIFY(QFileInfo::exists(file));
    QImage written(file);
    QCOMPARE(written.size(), QSize(128, 64));
    QCOMPARE(written.convertToFormat(QImage::Format_RGB888),
             FerrixLcdPrivate::renderScreen(screen));
    // Underscores already present stay as they are, so " (" gives two underscores and ")_" gives
    // two.
    QCOMPARE(FerrixLcdPrivate::previewFileName(QStringLiteral("TRANSFER (STORED JOURNEYS)_Valid")),
             QStringLiteral("transfer__stored_journeys__valid.png"));
    // Dumping a screen only writes a file and sends nothing to the board.
    QCOMPARE(m_board->requests().size(), 0);
}

// A GUI test main, as QFont and QPainter text rendering need a GUI application.
VEK_GUI_TEST_MAIN(TestFerrixLcd)
#include "tst_ferrix_lcd.moc"
