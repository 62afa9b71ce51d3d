/*
 * Drives an LCD and LED board over MQTT. FerrixLcd forwards every call to FerrixLcdPrivate, which
 * renders screens with QPainter, encodes them as hex PNG inside JSON, and publishes each request
 * on a topic built from the configured base, the method and a running request number. Repeated
 * payloads are cached: store requests by a key of everything the image depends on, draw requests
 * by bank and box, and LED requests by colour. Replies are not matched. The private object only
 * listens to the status and info topics, copies their fields into its structs, and re-emits the
 * documents through FerrixLcd's signals.
 */
#include "display/FerrixLcd.h"
#include "display/FerrixLcdPrivate.h"

#include "runtime/DefaultsRegistry.h"
#include "runtime/FileStamp.h"
#include "runtime/JsonPayload.h"
#include "runtime/MqttClient.h"
#include "services/ServiceHealth.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>

#include <cstring>

// The MQTT base under which every request topic and both listened topics are built.
const QVariantMap FerrixLcd::Defaults{
    {QStringLiteral("ferrix-lcd/base"), QStringLiteral("vorn/ferrix-lcd")}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration ferrixLcdRegistration(7, &FerrixLcd::Defaults);

const char* const FerrixLcdTag = "[ferrix-lcd] ";

// The LED pattern: the colour for 100 ms, dark for 50 ms, three rounds.
constexpr int LedRepeat = 3;
constexpr int LedOnMs = 100;
constexpr int LedOffMs = 50;

// Builds one colour in the r, g, b object form used by the LED steps.
QJsonObject colorObject(int red, int green, int blue)
{
    return QJsonObject{{QStringLiteral("r"), red}, {QStringLiteral("g"), green},
                       {QStringLiteral("b"), blue}};
}

} // namespace

FerrixLcd::FerrixLcd(manager::MqttClient* client, QObject* parent)
    : QObject(parent)
    , d_ptr(new FerrixLcdPrivate(client))
{
    // Registered by name so Screen values can travel through queued connections and QVariant.
    qRegisterMetaType<FerrixLcd::Screen>("FerrixLcd::Screen");
    Q_D(FerrixLcd);
    // The facade's signals relay the private object's signals, so listeners see each status and
    // info document as it is handled.
    connect(d, &FerrixLcdPrivate::status, this, &FerrixLcd::status);
    connect(d, &FerrixLcdPrivate::info, this, &FerrixLcd::info);
}

FerrixLcd::~FerrixLcd()
{
    // The private object is created in the constructor and is owned here alone.
    delete d_ptr;
}

FerrixLcd::Status FerrixLcd::statusStruct() const
{
    Q_D(const FerrixLcd);
    return d->statusStruct();
}

FerrixLcd::Info FerrixLcd::infoStruct() const
{
    Q_D(const FerrixLcd);
    return d->infoStruct();
}

void FerrixLcd::lcdOn()
{
    Q_D(FerrixLcd);
    d->lcdOn();
}

void FerrixLcd::lcdOff()
{
    Q_D(FerrixLcd);
    d->lcdOff();
}

void FerrixLcd::lcdClear()
{
    Q_D(FerrixLcd);
    d->lcdClear();
}

void FerrixLcd::lcdStoreScreen(int bankId, const FerrixLcd::Screen& screen, bool compressed)
{
    Q_D(FerrixLcd);
    d->lcdStoreScreen(bankId, screen, compressed);
}

void FerrixLcd::lcdStoreImage(int bankId, const QString& filename, const QSize& size,
                              bool compressed)
{
    Q_D(FerrixLcd);
    d->lcdStoreImage(bankId, filename, size, compressed);
}

void FerrixLcd::lcdStoreImage(int bankId, const QImage& image, bool compressed)
{
    Q_D(FerrixLcd);
    d->lcdStoreImage(bankId, image, compressed);
}

void FerrixLcd::lcdShowScreen(int bankId, const QRect& box)
{
    Q_D(FerrixLcd);
    d->lcdShowScreen(bankId, box);
}

void FerrixLcd::lcdDumpScreen(const FerrixLcd::Screen& screen, const QString& path,
                              const QString& name)
{
    Q_D(FerrixLcd);
    d->lcdDumpScreen(screen, path, name);
}

void FerrixLcd::ledPlay(const QColor& color)
{
    Q_D(FerrixLcd);
    d->ledPlay(color);
}

// ---------------------------------------------------------------------------

FerrixLcdPrivate::FerrixLcdPrivate(manager::MqttClient* client)
    : m_client(client)
{
    // The slot is connected before subscribing, so messages delivered after the subscriptions
    // reach onReceived. Both subscriptions use QoS 0 and the base as it stands now.
    connect(m_client, &manager::MqttClient::received, this, &FerrixLcdPrivate::onReceived);
    m_client->subscribe(manager::MqttClient::combinePath(base(), QStringLiteral("status")).toUtf8(),
                        0);
    m_client->subscribe(manager::MqttClient::combinePath(base(), QStringLiteral("info")).toUtf8(),
                        0);
}

// "{}": the document of every request that carries nothing.
const QByteArray& FerrixLcdPrivate::emptyDocumentText()
{
    // Built once on first use and shared by lcdOn, lcdOff and lcdClear.
    static const QByteArray text = QJsonDocument(QJsonObject()).toJson(QJsonDocument::Compact);
    return text;
}

// Read anew each time, so that a changed setting takes effect at once.
QString FerrixLcdPrivate::base() const
{
    return m_configuration.get(QStringLiteral("ferrix-lcd/base")).toString();
}

QImage FerrixLcdPrivate::renderScreen(const FerrixLcd::Screen& screen)
{
    // An invalid or empty size yields a null image, which encodePng turns into no bytes, so the
    // store is not sent.
    if (!screen.size.isValid() || screen.size.isEmpty())
        return QImage();
    // White background and a black pen for text. Symbols are drawn first, so texts lie on top.
    QImage image(screen.size, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    for (const FerrixLcd::Symbol& symbol : screen.symbols) {
        // A picture that cannot be loaded is skipped without a warning.
        const QImage picture(symbol.path);
        if (picture.isNull())
            continue;
        // Centred with integer division, unscaled; the painter clips what
        // falls outside the screen.
        const int x = symbol.rect.left() + (symbol.rect.width() - picture.width()) / 2;
        const int y = symbol.rect.top() + (symbol.rect.height() - picture.height()) / 2;
        painter.drawImage(x, y, picture);
    }
    for (const FerrixLcd::Text& text : screen.texts) {
        painter.setFont(text.font);
        painter.drawText(text.rect, text.flags, text.text);
    }
    return image;
}

QByteArray FerrixLcdPrivate::encodePng(const QImage& image)
{
    QByteArray bytes;
    if (image.isNull())
        return bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed save returns no bytes instead of a partial PNG.
    if (!image.save(&buffer, "PNG"))
        bytes.clear();
    return bytes;
}

QByteArray FerrixLcdPrivate::storeKey(int bankId, const FerrixLcd::Screen& screen, bool compressed)
{
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    // The counts go first, so the symbols and texts of different screens cannot run together into
    // one equal key.
    out << qint32(bankId) << compressed << screen.size << qint32(screen.symbols.size())
        << qint32(screen.texts.size());
    for (const FerrixLcd::Symbol& symbol : screen.symbols) {
        // A picture replaced on disk makes a new key, so it is drawn anew.
        const manager::FileStamp file = manager::FileStamp::of(symbol.path);
        // The file's identity, size and times join the path, so the same path with new contents
        // misses the cache.
        out << symbol.path << symbol.rect << file.exists << quint64(file.device) << quint64(file.inode)
            << qint64(file.size) << qint64(file.modifiedNs) << qint64(file.changedNs);
    }
    for (const FerrixLcd::Text& text : screen.texts)
        out << text.text << text.rect << text.font << qint32(text.flags);
    return key;
}

QString FerrixLcdPrivate::previewFileName(const QString& name)
{
    QString fileName = name + QStringLiteral(".png");
    for (QChar& c : fileName) {
        // For example, "Main (A) 1" becomes "main__a__1.png".
        if (c == QLatin1Char(' ') || c == QLatin1Char('(') || c == QLatin1Char(')'))
            c = QLatin1Char('_');
    }
    return fileName.toLower();
}

void FerrixLcdPrivate::lcdOn()
{
    publishRpcPayload("lcd/enable", emptyDocumentText());
}

void FerrixLcdPrivate::lcdOff()
{
    publishRpcPayload("lcd/disable", emptyDocumentText());
}

void FerrixLcdPrivate::lcdClear()
{
    publishRpcPayload("lcd/clear", emptyDocumentText());
}

void FerrixLcdPrivate::lcdStoreScreen(int bankId, const FerrixLcd::Screen& screen,
                                      bool compressed)
{
    const QByteArray key = storeKey(bankId, screen, compressed);
    QByteArray request;
    // A screen whose key was seen before reuses its JSON text without rendering or encoding again.
    if (const QByteArray* stored = m_storeRequests.object(key)) {
        request = *stored;
    } else {
        request = storeBufferPayload(bankId, renderScreen(screen), screen.size.width(),
                                     screen.size.height(), compressed);
        // Nothing is cached for a screen that yields no image, so it is tried anew on each call.
        if (request.isEmpty())
            return;
        // The cache holds its own copy, handed over as a new object.
        m_storeRequests.insert(key, new QByteArray(request));
    }
    publishRpcPayload("lcd/store/buffer", request);
}

void FerrixLcdPrivate::lcdStoreImage(int bankId, const QString& filename, const QSize& size,
                                     bool compressed)
{
    // Only the path and sizes are sent; the file is not opened here.
    publishRpcRequest("lcd/store/file",
                      QJsonObject{{QStringLiteral("bank"), bankId},
                                  {QStringLiteral("width"), size.width()},
                                  {QStringLiteral("height"), size.height()},
                                  {QStringLiteral("path"), filename},
                                  {QStringLiteral("compressed"), compressed}});
}

// Unlike lcdStoreScreen, this builds the request anew on each call.
void FerrixLcdPrivate::lcdStoreImage(int bankId, const QImage& image, bool compressed)
{
    const QByteArray request =
        storeBufferPayload(bankId, image, image.width(), image.height(), compressed);
    if (!request.isEmpty())
        publishRpcPayload("lcd/store/buffer", request);
}

QByteArray FerrixLcdPrivate::storeBufferPayload(int bankId, const QImage& image, int width,
                                                int height, bool compressed)
{
    const QByteArray png = encodePng(image);
    // A bank filled from an empty buffer of size -1 x -1 would leave the
    // board showing garbage or nothing; such a store is not sent at all.
    if (png.isEmpty()) {
        qWarning().noquote().nospace()
            << FerrixLcdTag << "Not storing an empty image in bank " << bankId;
        return QByteArray();
    }
    // For example, a 1,000-byte PNG becomes 2,000 hex characters in "buffer".
    const QJsonObject document{{QStringLiteral("bank"), bankId},
                               {QStringLiteral("width"), width},
                               {QStringLiteral("height"), height},
                               {QStringLiteral("buffer"), QString::fromLatin1(png.toHex())},
                               {QStringLiteral("compressed"), compressed}};
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

void FerrixLcdPrivate::lcdShowScreen(int bankId, const QRect& box)
{
    // A verdict draws one of a few boxes of a few banks: their texts are kept.
    const DrawKey key{bankId, box.left(), box.top(), box.width(), box.height()};
    auto kept = m_drawRequests.find(key);
    if (kept == m_drawRequests.end()) {
        // When the count reaches DrawRequestsKept, every entry is dropped at once.
        if (m_drawRequests.size() >= DrawRequestsKept)
            m_drawRequests.clear();
        const QJsonObject document{{QStringLiteral("bank"), bankId},
                                   {QStringLiteral("x"), box.left()},
                                   {QStringLiteral("y"), box.top()},
                                   {QStringLiteral("width"), box.width()},
                                   {QStringLiteral("height"), box.height()}};
        // Kept as finished JSON text and published unchanged on each later call for the same bank
        // and box.
        kept = m_drawRequests.emplace(key, QJsonDocument(document).toJson(QJsonDocument::Compact)).first;
    }
    publishRpcPayload("lcd/draw/bitmap", kept->second);
}

void FerrixLcdPrivate::lcdDumpScreen(const FerrixLcd::Screen& screen, const QString& path,
                                     const QString& name)
{
    // Creates any missing directories; a failure here shows only as the save failing.
    QDir().mkpath(path);
    const QImage image = renderScreen(screen);
    // A preview that cannot be written is not worth more than this.
    image.save(QDir::cleanPath(path + QDir::separator() + previewFileName(name)), "PNG");
}

void FerrixLcdPrivate::ledPlay(const QColor& color)
{
    // Only the red, green and blue parts make the request.
    const QRgb key = color.rgb();
    // QColor::rgb() is always opaque, so colours that differ only in alpha share one request.
    const auto kept = m_ledPlayRequests.constFind(key);
    if (kept != m_ledPlayRequests.constEnd()) {
        publishRpcPayload("led/play", kept.value());
        return;
    }
    const QJsonObject lit = colorObject(color.red(), color.green(), color.blue());
    const QJsonArray steps{
        QJsonObject{{QStringLiteral("color"), lit}, {QStringLiteral("duration"), LedOnMs}},
        QJsonObject{{QStringLiteral("color"), colorObject(0, 0, 0)},
                    {QStringLiteral("duration"), LedOffMs}}};
    // For red, the payload asks for 3 rounds of red for 100 ms then black for 50 ms, 450 ms in
    // all.
    const QByteArray payload =
        QJsonDocument(QJsonObject{{QStringLiteral("repeat"), LedRepeat}, {QStringLiteral("steps"), steps}})
            .toJson(QJsonDocument::Compact);
    // A full cache is emptied whole, as with draw requests.
    if (m_ledPlayRequests.size() >= LedRequestsKept)
        m_ledPlayRequests.clear();
    m_ledPlayRequests.insert(key, payload);
    publishRpcPayload("led/play", payload);
}

void FerrixLcdPrivate::publishRpcRequest(const char* method, const QJsonObject& document)
{
    publishRpcPayload(method, QJsonDocument(document).toJson(QJsonDocument::Compact));
}

void FerrixLcdPrivate::publishRpcPayload(const char* method, const QByteArray& payload)
{
    // The base path as it stands before a method: made once per settings
    // generation instead of joining the strings for every request.
    const QByteArray& root = m_requestRoot.get(
        [this] { return manager::MqttClient::combinePath(base(), QString()).toLocal8Bit(); });
    // Every request gets its own topic from this object's counter, which rises by one per publish.
    const QByteArray number = QByteArray::number(m_requestCounter);
    ++m_requestCounter;
    QByteArray topic;
    // 9 is the length of "/request/". For example, method "lcd/clear" with counter 7 gives the
    // root followed by "lcd/clear/request/7".
    topic.reserve(root.size() + int(std::strlen(method)) + 9 + number.size());
    topic.append(root).append(method).append("/request/").append(number);
    // A failed publish is reported by the client's own error signal; the
    // request is not repeated.
    m_client->publish(payload, topic, 0, false);
}

void FerrixLcdPrivate::onReceived(const QByteArray& data, const QByteArray& topic)
{
    const QString name = QString::fromUtf8(topic);
    // The two topics are joined once per settings generation, like the request root.
    const std::pair<QString, QString>& topics = m_incoming.get([this] {
        const QString root = base();
        return std::make_pair(manager::MqttClient::combinePath(root, QStringLiteral("status")),
                              manager::MqttClient::combinePath(root, QStringLiteral("info")));
    });
    const bool isStatus = name == topics.first;
    const bool isInfo = name == topics.second;

    QJsonObject document;
    // An empty message is handled as an empty object, so its fields read as false, 0 or empty
    // strings.
    if (!data.isEmpty()) {
        QJsonParseError error;
        // Shared with the other clients of the broker: one parse per message.
        const QJsonDocument parsed = manager::parseJsonPayload(data, &error);
        // A malformed message is dropped with a warning, whatever its topic.
        if (error.error != QJsonParseError::NoError) {
            qWarning().noquote().nospace() << FerrixLcdTag << "Received malformed data on topic: " << name;
            return;
        }
        document = parsed.object();
    }

    // Messages on any other topic are ignored after parsing.
    if (isStatus)
        handleStatus(document);
    else if (isInfo)
        handleInfo(document);
}

void FerrixLcdPrivate::handleStatus(const QJsonObject& document)
{
    const QJsonObject device = document.value(QLatin1String("device")).toObject();
    // Missing fields read as false or 0 and overwrite the earlier values.
    m_status.active = device.value(QLatin1String("active")).toBool();
    m_status.uptime = device.value(QLatin1String("uptime")).toInt();
    m_status.service = document.value(QLatin1String("service")).toBool();
    // Derived from the two flags just read, after both have been updated.
    m_status.serviceStatus = services::calculateServiceStatus(m_status.service, m_status.active);
    emit status(document.toVariantMap());
}

void FerrixLcdPrivate::handleInfo(const QJsonObject& document)
{
    const QJsonObject device = document.value(QLatin1String("device")).toObject();
    const QJsonObject service = document.value(QLatin1String("service")).toObject();
    // Missing fields become empty strings; each document replaces all five fields.
    m_info.firmwareVersion = device.value(QLatin1String("firmwareVersion")).toString();
    m_info.hardwareId = device.value(QLatin1String("hardwareId")).toString();
    m_info.hardwareVersion = device.value(QLatin1String("hardwareVersion")).toString();
    m_info.type = service.value(QLatin1String("type")).toString();
    m_info.version = service.value(QLatin1String("version")).toString();
    emit info(document.toVariantMap());
}
