/*
 * Tests PassengerScreen, which builds the passenger-facing screens from configured pictures and
 * language-dependent texts and drives a FerrixLcd with them. Fixed screens go into fixed banks
 * whenever the board reports itself online or the language changes. Each show call then only
 * clears and draws a bank, while the basket inset and validation verdicts are rendered on demand
 * into bank 5. The fake board on a local broker records each request, and briefs() turns the list
 * into "method" or "method bank" strings to compare whole call sequences. The screen also runs a
 * timeout timer that some shows start, and it writes previews of every screen into a private
 * folder that is removed along with it.
 */
#include "display/FerrixLcd.h"
#include "display/FerrixLcdPrivate.h"
#include "display/PassengerScreen.h"
#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "support/FakeLcdBoard.h"
#include "support/GuiTestMain.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestLog.h"
#include "support/ServiceFixture.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using testsupport::FakeLcdBoard;

namespace {

// The sequence each round of static stores must produce: one clear, then the fixed banks in this
// order.
const QStringList StaticStores{"lcd/clear",          "lcd/store/buffer 0", "lcd/store/buffer 1",
                               "lcd/store/buffer 2", "lcd/store/buffer 6", "lcd/store/buffer 4",
                               "lcd/store/buffer 3"};

// The operator's pictures, as small plain PNGs of the sizes the boxes take.
void writePictures(const QString& folder)
{
    // The names the screens load from the resource path; every picture is black, so a symbol that
    // is drawn shows up in the render.
    const QList<QPair<QString, QSize>> pictures{
        {"qr.png", {40, 40}},      {"card.png", {40, 40}},    {"busy.png", {36, 36}},
        {"warning.png", {36, 36}}, {"inspection.png", {36, 36}}, {"invalid.png", {36, 36}},
        {"valid.png", {36, 36}},   {"visa.png", {34, 20}},    {"cemv.png", {22, 22}},
        {"mastercard.png", {34, 20}}};
    for (const auto& picture : pictures) {
        QImage image(picture.second, QImage::Format_RGB888);
        image.fill(Qt::black);
        image.save(QDir(folder).filePath(picture.first), "PNG");
    }
}

// The image a store request carries, in the format screens render to.
QImage decoded(const FakeLcdBoard::Request& store)
{
    // Converted so that a decoded PNG compares pixel for pixel with renderScreen output.
    return QImage::fromData(store.buffer(), "PNG").convertToFormat(QImage::Format_RGB888);
}

ValidatorResult verdict(int reason, int type)
{
    ValidatorResult result;
    result.setDenyReason(reason);
    // A result counts as accepted only when the deny reason is 0.
    result.setResult(reason == 0);
    result.setTransactionType(type);
    return result;
}

} // namespace

class TestPassengerScreen : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void constructionSendsNothing();
    void previewsInAPrivateFolder();
    void showSequences_data();
    void showSequences();
    void basketInset();
    void verdictStoresTheScreenAndPlaysItsColour();
    void screenTimer();
    void onlineStoresStaticScreens();
    void acceptEmv();
    void language();
    void currencyFollowsTheScreenLocale_data();
    void currencyFollowsTheScreenLocale();

private:
    QTemporaryDir m_dir;
    testsupport::MosquittoBroker m_broker;
    std::unique_ptr<Configuration> m_config;
    std::unique_ptr<testsupport::MqttTestLog> m_log;
    std::unique_ptr<manager::MqttClient> m_client;
    std::unique_ptr<FerrixLcd> m_lcd;
    std::unique_ptr<PassengerScreen> m_screen;
    std::unique_ptr<FakeLcdBoard> m_board;
};

// The pictures are written once into the temporary folder, and the resource path points at them
// for all tests.
void TestPassengerScreen::initTestCase()
{
    QVERIFY(testsupport::useTemporarySettings(m_dir));
    QVERIFY(m_broker.start());
    const QString pictures = m_dir.filePath(QStringLiteral("lcd"));
    QVERIFY(QDir().mkpath(pictures));
    writePictures(pictures);
    m_config.reset(new Configuration);
    m_config->set(QStringLiteral("vek/lcd_resource_path"), pictures);
}

void TestPassengerScreen::init()
{
    // The language goes back to Greek before each test because language() and currency tests
    // switch it.
    m_config->set(QStringLiteral("vek/lcd_language"), QStringLiteral("el"));
    m_log.reset(new testsupport::MqttTestLog);
    // The fake board is built without a root here, unlike in the FerrixLcd tests.
    m_board.reset(new FakeLcdBoard);
    QVERIFY(m_board->connectTo(m_broker));
    m_client.reset(new manager::MqttClient);
    m_lcd.reset(new FerrixLcd(m_client.get()));
    QVERIFY(testsupport::connectClient(*m_client, m_broker));
    // The screen is built last, on a client that is already connected, so anything it sent at
    // construction would reach the board.
    m_screen.reset(new PassengerScreen(*m_lcd, *m_config));
}

// Torn down in reverse order of the dependencies: the screen refers to the FerrixLcd and the
// configuration, and the FerrixLcd to the client.
void TestPassengerScreen::cleanup()
{
    m_screen.reset();
    m_lcd.reset();
    m_client.reset();
    m_board.reset();
    m_log.reset();
}

// Construction stores nothing, since static screens wait for an online status; locale and EMV come
// from the configuration and the defaults.
void TestPassengerScreen::constructionSendsNothing()
{
    QVERIFY(m_board->staysAt(0));
    QCOMPARE(m_screen->locale().bcp47Name(), QStringLiteral("el"));
    QVERIFY(!m_screen->acceptEmv());
}

// The previews of both languages go to a folder only this process can
// reach, never to a fixed shared path, and leave the state as configured.
void TestPassengerScreen::previewsInAPrivateFolder()
{
    const QString path = m_screen->previewPath();
    QVERIFY(!path.isEmpty());
    // The preview folder must not be the shared temp path "lcd".
    QVERIFY(QDir::cleanPath(path) != QDir::cleanPath(QDir::tempPath() + QStringLiteral("/lcd")));
    const QFileInfo folder(path);
    QVERIFY(folder.isDir() && !folder.isSymLink());
    // No group or other bits may be set, so only the owner can read, write or enter the folder.
    QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                     | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
             QFile::Permissions());

    for (const QString& language : {QStringLiteral("en"), QStringLiteral("el")}) {
        const QDir dir(QDir(path).filePath(language));
        for (const char* name :
             {"idle.png", "busy.png", "retry.png", "inspection.png", "outoforder.png",
              "basketemv.png", "basketcash.png", "barcode_valid.png",
              "barcode_already_validated.png", "period_pass_validation_valid.png",
              "transfer__stored_journeys__already_validated.png",
              // Verdicts without a screen of their own still get one.
              "e-purse_debit_valid.png", "emv_validation_already_validated.png",
              "invalid_try_again.png", "invalid_ticket_has_expired.png",
              "invalid_card_blocked__lost_.png", "invalid_denylist_too_old.png"})
            QVERIFY2(dir.exists(QLatin1String(name)),
                     qPrintable(dir.filePath(QLatin1String(name))));
        // Refusals whose text matches another screen do not get a file of their own under the
        // invalid name.
        QVERIFY(!dir.exists(QStringLiteral("invalid_already_validated.png")));
        QVERIFY(!dir.exists(QStringLiteral("invalid_select_less_tickets.png")));
        // 7 static screens, 12 of the six transaction types, 45 refusals
        // (400 and 700, 202 and 707 share their text and so their file).
        QCOMPARE(dir.entryList(QDir::Files).size(), 64);
        // Previews are full-screen images, 128 x 64.
        QCOMPARE(QImage(dir.filePath(QStringLiteral("idle.png"))).size(), QSize(128, 64));
    }
    QCOMPARE(m_screen->locale().bcp47Name(), QStringLiteral("el"));
    QVERIFY(!m_screen->acceptEmv());

    // Removed with the screens: nothing is left behind in the shared folder.
    m_screen.reset();
    // Destroying the screen removes the whole preview folder.
    QVERIFY(!QFileInfo::exists(path));
}

// Each row names one show call, the exact requests it must cause, and the log line it must write,
// with an empty log meaning none is checked.
void TestPassengerScreen::showSequences_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("log");
    QTest::newRow("idle") << "idle" << QStringList{"lcd/clear", "lcd/draw/bitmap 0"}
                          << "Displaying IDLE screen";
    QTest::newRow("busy") << "busy" << QStringList{"lcd/clear", "lcd/draw/bitmap 1"}
                          << "Displaying BUSY screen : timeout=3000msec(s)";
    QTest::newRow("try again") << "tryAgain" << QStringList{"lcd/clear", "lcd/draw/bitmap 2"}
                               << "Displaying TRY-AGAIN screen : timeout=3000msec(s)";
    // Out of order draws over what is shown without clearing first.
    QTest::newRow("out of order, no clear")
        << "outOfOrder" << QStringList{"lcd/draw/bitmap 3"} << "Displaying OUT-OF-ORDER screen";
    QTest::newRow("inspection") << "inspection" << QStringList{"lcd/clear", "lcd/draw/bitmap 6"}
                                << "Displaying INSPECTION screen ";
    // The basket draws its fixed bank 4, then renders the item details into bank 5 and draws that
    // as an inset; the log shows the price in the Greek locale.
    QTest::newRow("basket")
        << "basket"
        << QStringList{"lcd/clear", "lcd/draw/bitmap 4", "lcd/store/buffer 5", "lcd/draw/bitmap 5"}
        << QString::fromUtf8(
               "Displaying BASKET screen : tickets=2, value=3,50\u00a0€, acceptEmv=0");
    // A verdict has no fixed bank: it is rendered into bank 5, drawn, and then the LED is played.
    QTest::newRow("verdict")
        << "verdict"
        << QStringList{"lcd/clear", "lcd/store/buffer 5", "lcd/draw/bitmap 5", "led/play"}
        << "Displaying VALIDATION screen : result=1, reason=Valid, type=BARCODE, "
           "timeout=3000msec(s)";
    // showLedPattern alone sends only the LED request.
    QTest::newRow("led only") << "led" << QStringList{"led/play"} << QString();
}

void TestPassengerScreen::showSequences()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, expected);
    QFETCH(QString, log);

    if (operation == "idle")
        m_screen->showIdle();
    else if (operation == "busy")
        m_screen->showBusy(3000);
    else if (operation == "tryAgain")
        m_screen->showTryAgain(3000);
    else if (operation == "outOfOrder")
        m_screen->showOutOfOrder();
    else if (operation == "inspection")
        m_screen->showInspection();
    else if (operation == "basket")
        m_screen->showBasket(2, 3.5);
    else if (operation == "verdict")
        m_screen->showValidationResult(verdict(0, 0), 3000);
    else
        m_screen->showLedPattern(true);

    // The wait and then 300 ms of silence make sure the sequence is complete, with no request
    // following it late.
    QVERIFY(m_board->waitForRequests(expected.size()));
    QVERIFY(m_board->staysAt(expected.size(), 300));
    QCOMPARE(m_board->briefs(), expected);
    for (const FakeLcdBoard::Request& request : m_board->requests()) {
        // Every draw except the bank 5 inset covers the whole 128 x 64 screen from the origin.
        if (request.method == "lcd/draw/bitmap" && request.bank() != 5)
            QCOMPARE(request.body, (QJsonObject{{"bank", request.bank()}, {"x", 0}, {"y", 0},
                                                {"width", 128}, {"height", 64}}));
    }
    // The log line is checked exactly once, so a show does not log twice.
    if (!log.isEmpty())
        QCOMPARE(m_log->texts(QStringLiteral("[PassengerScreen] ") + log).size(), 1);
}

void TestPassengerScreen::basketInset()
{
    m_screen->showBasket(2, 3.5);
    QVERIFY(m_board->waitForRequests(4));
    const QList<FakeLcdBoard::Request> requests = m_board->requests();
    // The basket first draws its full-screen bank 4.
    QCOMPARE(requests.at(1).body,
             (QJsonObject{{"bank", 4}, {"x", 0}, {"y", 0}, {"width", 128}, {"height", 64}}));
    // The inset is stored at its own size of 80 x 40, not full-screen.
    QCOMPARE(requests.at(2).body.value("width").toInt(), 80);
    QCOMPARE(requests.at(2).body.value("height").toInt(), 40);
    QCOMPARE(decoded(requests.at(2)),
             FerrixLcdPrivate::renderScreen(m_screen->renderBasketDetails(2, 3.5)));
    // The inset is drawn at y = 26, which with height 40 puts its last row at 65.
    QCOMPARE(requests.at(3).body,
             (QJsonObject{{"bank", 5}, {"x", 0}, {"y", 26}, {"width", 80}, {"height", 40}}));

    // renderBasketDetails builds the inset without sending, so its texts can be checked directly:
    // the count with the Greek word for tickets and the price in currency form.
    const FerrixLcd::Screen inset = m_screen->renderBasketDetails(2, 3.5);
    QCOMPARE(inset.size, QSize(80, 40));
    QVERIFY(inset.symbols.isEmpty());
    QCOMPARE(inset.texts.size(), 2);
    QCOMPARE(inset.texts.at(0).text, QString::fromUtf8("2 ΕΙΣΙΤΗΡΙΑ"));
    QCOMPARE(inset.texts.at(0).rect, QRect(QPoint(2, 0), QPoint(81, 19)));
    QCOMPARE(inset.texts.at(0).flags, 65);
    QCOMPARE(inset.texts.at(0).font.pointSize(), 8);
    QCOMPARE(inset.texts.at(0).font.weight(), 50);
    QCOMPARE(inset.texts.at(1).text, m_screen->currencyText(3.5));
    QCOMPARE(inset.texts.at(1).rect, QRect(QPoint(2, 20), QPoint(81, 39)));
    QCOMPARE(inset.texts.at(1).flags, 33);
    QCOMPARE(inset.texts.at(1).font.pointSize(), 13);
    QCOMPARE(inset.texts.at(1).font.weight(), 75);
}

void TestPassengerScreen::verdictStoresTheScreenAndPlaysItsColour()
{
    // A refusal reason with a transaction type and remaining journeys, to check that the stored
    // image is the one renderValidationResult builds from the same result.
    ValidatorResult result = verdict(207, 5);
    result.setJourneysAfter(4);
    m_screen->showValidationResult(result);
    QVERIFY(m_board->waitForRequests(4));
    const QList<FakeLcdBoard::Request> requests = m_board->requests();
    QCOMPARE(decoded(requests.at(1)),
             FerrixLcdPrivate::renderScreen(m_screen->renderValidationResult(result)));
    // The first step of the LED pattern carries the verdict's colour; this verdict lights the same
    // colour as the already-validated LED row.
    const QJsonObject color = requests.at(3).body.value("steps").toArray().at(0).toObject().value(
        "color").toObject();
    QCOMPARE(color, (QJsonObject{{"r", 32}, {"g", 255}, {"b", 0}}));

    // A verdict without a screen of its own still stores a whole screen.
    m_board->clear();
    // Reason 600 has no screen of its own, yet the store is still full-screen.
    m_screen->showValidationResult(verdict(600, 0));
    QVERIFY(m_board->waitForRequests(4));
    const FakeLcdBoard::Request store = m_board->requests().at(1);
    QCOMPARE(store.body.value("width").toInt(), 128);
    QCOMPARE(QImage::fromData(store.buffer(), "PNG").size(), QSize(128, 64));
}

void TestPassengerScreen::screenTimer()
{
    QSignalSpy timeouts(m_screen.get(), &PassengerScreen::screenTimeout);

    // Stopped by a show without a timer, and by a time-out of 0.
    m_screen->showBusy(100);
    m_screen->showIdle();
    m_screen->showTryAgain(100);
    // A time-out of 0 stops the running timer instead of firing at once.
    m_screen->showBusy(0);
    QTest::qWait(600);
    QCOMPARE(timeouts.size(), 0);

    m_screen->showValidationResult(verdict(0, 0), 100);
    QVERIFY(timeouts.wait(5000));
    // A basket show stops a running verdict timer; 400 ms without a second signal proves it.
    m_screen->showBasket(1, 1.0); // the orchestrator's answer stops it
    QTest::qWait(400);
    QCOMPARE(timeouts.size(), 1);

    // Restarted, not added up: the later, longer time-out counts.
    QElapsedTimer clock;
    clock.start();
    // The second start replaces the first: the signal comes only after about 700 ms, not at 100 or
    // 800; the check allows 50 ms of slack.
    m_screen->showTryAgain(100);
    m_screen->showBusy(700);
    QVERIFY(timeouts.wait(5000));
    QVERIFY(clock.elapsed() >= 650);
    // A show without a timeout, which stops the timer before cleanup.
    m_screen->showInspection();
}

void TestPassengerScreen::onlineStoresStaticScreens()
{
    QSignalSpy online(m_screen.get(), &PassengerScreen::screenOnline);
    QSignalSpy offline(m_screen.get(), &PassengerScreen::screenOffline);

    QVERIFY(m_board->publishStatus(true));
    QVERIFY(online.wait(10000));
    // A second online status while already online adds no new round of stores and no second
    // screenOnline signal.
    QVERIFY(m_board->publishStatus(true, false));
    QVERIFY(m_board->waitForRequests(StaticStores.size()));
    QVERIFY(m_board->staysAt(StaticStores.size()));
    QCOMPARE(m_board->briefs(), StaticStores);
    QCOMPARE(online.size(), 1);
    // Skipping the clear, every static store is a compressed full-screen PNG.
    for (const FakeLcdBoard::Request& request : m_board->requests().mid(1)) {
        QCOMPARE(request.body.value("compressed"), QJsonValue(true));
        QCOMPARE(QImage::fromData(request.buffer(), "PNG").size(), QSize(128, 64));
    }

    // A status without "service" counts as offline; coming back stores again.
    QVERIFY(m_board->publishStatus(QJsonObject{{"device", QJsonObject{{"active", true}}}}));
    QVERIFY(offline.wait(10000));
    QVERIFY(m_board->publishStatus(true));
    QVERIFY(online.wait(10000));
    // Going offline and back online sends the whole round again, so the count doubles.
    QVERIFY(m_board->waitForRequests(2 * StaticStores.size()));
    QVERIFY(m_board->staysAt(2 * StaticStores.size()));
    QCOMPARE(online.size(), 2);
    QCOMPARE(offline.size(), 1);
}

void TestPassengerScreen::acceptEmv()
{
    QSignalSpy changed(m_screen.get(), &PassengerScreen::acceptEmvChanged);
    m_screen->setAcceptEmv(false);
    // Setting the value it already has neither signals nor sends.
    QVERIFY(m_board->staysAt(0, 300));
    QCOMPARE(changed.size(), 0);

    // Stored at once, whether the board is online or not.
    m_screen->setAcceptEmv(true);
    QCOMPARE(changed.size(), 1);
    QVERIFY(m_board->waitForRequests(2));
    // Only the basket bank 4 is stored again, after a clear, even without an online status.
    QCOMPARE(m_board->briefs(), (QStringList{"lcd/clear", "lcd/store/buffer 4"}));
    const FerrixLcd::Screen logos = m_screen->renderBasket();
    // The EMV basket shows three card logos; the cash basket below has none.
    QCOMPARE(logos.symbols.size(), 3);
    QCOMPARE(logos.texts.at(0).text, QString::fromUtf8("ΠΑΡΟΥΣΙΑΣΤΕ\nΚΑΡΤΑ"));
    QCOMPARE(decoded(m_board->requests().at(1)),
             FerrixLcdPrivate::renderScreen(logos));

    m_screen->setAcceptEmv(false);
    QCOMPARE(changed.size(), 2);
    const FerrixLcd::Screen cash = m_screen->renderBasket();
    QVERIFY(cash.symbols.isEmpty());
    QCOMPARE(cash.texts.at(0).text, QString::fromUtf8("ΠΛΗΡΩΣΤΕ\nΜΕΤΡΗΤΑ"));
    QCOMPARE(cash.texts.at(0).flags, 1);
}

void TestPassengerScreen::language()
{
    QSignalSpy changed(m_screen.get(), &PassengerScreen::languageChanged);
    m_screen->setLanguage(QStringLiteral("el"));
    // "el_GR" counts as the same language as "el", so nothing changes.
    m_screen->setLanguage(QStringLiteral("el_GR"));
    QVERIFY(m_board->staysAt(0, 300));
    QCOMPARE(changed.size(), 0);
    // The idle text stays Greek; the idle screen is rendered without sending anything.
    QCOMPARE(m_screen->renderIdle().texts.at(0).text, QString::fromUtf8("ΠΑΡΟΥΣΙΑΣΤΕ\nΕΙΣΙΤΗΡΙΟ"));

    m_screen->setLanguage(QStringLiteral("en"));
    QCOMPARE(changed.size(), 1);
    // A real change of language stores all static screens again, in the same order as going
    // online.
    QVERIFY(m_board->waitForRequests(StaticStores.size()));
    QVERIFY(m_board->staysAt(StaticStores.size()));
    QCOMPARE(m_board->briefs(), StaticStores);
    QCOMPARE(m_screen->renderIdle().texts.at(0).text, QStringLiteral("PRESENT TICKET"));
    // Bank 0 now holds the idle screen rendered in English.
    QCOMPARE(decoded(m_board->requests().at(1)),
             FerrixLcdPrivate::renderScreen(m_screen->renderIdle()));
}

void TestPassengerScreen::currencyFollowsTheScreenLocale_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // The currency comes from the screen's locale: plain "en" gives dollars with a point.
    QTest::newRow("en") << "en" << 3.5 << "$3.50";
    QTest::newRow("el") << "el" << 3.5 << QString::fromUtf8("3,50\u00a0€");
    // Greek groups thousands with a point and puts a non-breaking space before the euro sign.
    QTest::newRow("el thousands") << "el" << 1234.5 << QString::fromUtf8("1.234,50\u00a0€");
}

void TestPassengerScreen::currencyFollowsTheScreenLocale()
{
    QFETCH(QString, language);
    QFETCH(double, value);
    QFETCH(QString, text);
    m_screen->setLanguage(language);
    QCOMPARE(m_screen->currencyText(value), text);
}

VEK_GUI_TEST_MAIN(TestPassengerScreen)
#include "tst_passenger_screen.moc"
