/*
 * Splits the ticket-printer client into a public QObject and a private object that does the broker
 * work. The private object subscribes to the status and info topics at construction, parses every
 * incoming payload as a JSON object, and dispatches it by topic; the public object forwards its
 * two signals and its getters. A status is stored only when the whole document parses, and
 * statusChanged fires only when it differs from the stored one. Info replaces the stored info on
 * every info message, without a signal, so readers poll infoStruct(). Topic names are read from
 * the configuration at each use.
 */
#include "services/PrinterManager.h"

#include "runtime/JsonPayload.h"
#include "runtime/DefaultsRegistry.h"
#include "runtime/MqttClient.h"
#include "services/ServiceHealth.h"

#include <QJsonDocument>
#include <QJsonValue>

// Every topic is written as ${printman/base} or ${printman/print}, which itself refers to
// ${printman/base}, so the topics are built on those two keys.
const QVariantMap PrinterManager::Defaults{
    {QStringLiteral("printman/base"), QStringLiteral("vorn/printman")},
    {QStringLiteral("printman/print"), QStringLiteral("${printman/base}/print")},
    {QStringLiteral("printman/sub_status"), QStringLiteral("${printman/base}/status")},
    {QStringLiteral("printman/sub_info"), QStringLiteral("${printman/base}/info")},
    {QStringLiteral("printman/sub_print_page"), QStringLiteral("${printman/print}/page/response")},
    {QStringLiteral("printman/print_page"), QStringLiteral("${printman/print}/page/request")},
    {QStringLiteral("printman/print_image"), QStringLiteral("${printman/print}/image")},
    {QStringLiteral("printman/print_image_buffer"), QStringLiteral("${printman/print}/image/buffer")}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration printerManagerRegistration(12, &PrinterManager::Defaults);

const char* const PrinterManagerTag = "[printman] ";

} // namespace

// ---------------------------------------------------------------------------

PrinterManager::PrinterManager(manager::MqttClient* client, QObject* parent)
    : QObject(parent)
    , d_ptr(new PrinterManagerPrivate(client))
{
    // The public signals carry exactly what the private ones emit; nothing is filtered here.
    connect(d_ptr, &PrinterManagerPrivate::statusChanged, this, &PrinterManager::statusChanged);
    connect(d_ptr, &PrinterManagerPrivate::printPageResponse, this,
            &PrinterManager::printPageResponse);
}

PrinterManager::~PrinterManager()
{
    // The private object is created without a parent, so this delete is its only release.
    delete d_ptr;
}

PrinterManagerPrivate::Status PrinterManager::getStatus() const
{
    Q_D(const PrinterManager);
    // Returns a copy, so the caller's value does not follow later status messages.
    return d->getStatus();
}

PrinterManagerPrivate::Info PrinterManager::infoStruct() const
{
    Q_D(const PrinterManager);
    return d->infoStruct();
}

QString PrinterManager::serviceStatus() const
{
    Q_D(const PrinterManager);
    return d->serviceStatus();
}

// ---------------------------------------------------------------------------

bool PrinterManagerPrivate::Status::operator==(const Status& o) const
{
    // Compares all seventeen members; handleStatus relies on this to decide whether to signal, so
    // a Status member left out here would change without statusChanged.
    return device == o.device && autocutter == o.autocutter
        && automaticRecovery == o.automaticRecovery && drawerHigh == o.drawerHigh
        && feedBySwitch == o.feedBySwitch && head == o.head
        && markDetectionPaperJam == o.markDetectionPaperJam && motorMoving == o.motorMoving
        && outOfPaper == o.outOfPaper && paperNearEnd == o.paperNearEnd
        && paperOnMark == o.paperOnMark && platenOpen == o.platenOpen
        && presenterFeed == o.presenterFeed && presenterHasPaper == o.presenterHasPaper
        && presenterPaperJam == o.presenterPaperJam && service == o.service && active == o.active;
}

PrinterManagerPrivate::PrinterManagerPrivate(manager::MqttClient* client)
    : m_client(client)
{
    connect(m_client, &manager::MqttClient::received, this, &PrinterManagerPrivate::onReceived);
    // Both subscriptions use QoS 0.
    m_client->subscribe(m_config.get(QStringLiteral("printman/sub_status")).toByteArray(), 0);
    m_client->subscribe(m_config.get(QStringLiteral("printman/sub_info")).toByteArray(), 0);
}

QString PrinterManagerPrivate::serviceStatus() const
{
    // Only these four flags affect health; paperNearEnd or a stopped motor, for example, do not
    // lower it.
    const bool printerOk = m_status.active && !m_status.outOfPaper && !m_status.platenOpen
        && !m_status.presenterPaperJam;
    return services::calculateServiceStatus(m_status.service, printerOk);
}

// An empty payload becomes an empty object: a status handler then fails on the missing "device"
// key and leaves the stored status alone, while an info handler stores all-empty strings.
void PrinterManagerPrivate::onReceived(const QByteArray& data, const QByteArray& topic)
{
    QJsonObject document;
    // Non-empty data that does not parse is dropped before any topic is compared.
    if (!data.isEmpty()) {
        QJsonParseError error;
        const QJsonDocument parsed = manager::parseJsonPayload(data, &error);
        if (error.error != QJsonParseError::NoError) {
            qWarning().noquote().nospace()
                << PrinterManagerTag << "Received malformed data on topic: " << QString::fromUtf8(topic);
            return;
        }
        document = parsed.object();
    }

    const QString name = QString::fromUtf8(topic);
    // The three checks are independent ifs, so one topic could reach more than one handler.
    if (name == m_config.get(QStringLiteral("printman/sub_status")).toString())
        handleStatus(document);
    if (name == m_config.get(QStringLiteral("printman/sub_info")).toString())
        handleInfo(document);
    // Matched with contains rather than equality, so any topic that includes the response topic's
    // text is treated as a print page response.
    if (name.contains(m_config.get(QStringLiteral("printman/sub_print_page")).toString())) {
        qInfo().noquote().nospace() << PrinterManagerTag << "Print page response received.";
        emit printPageResponse(document.toVariantMap());
    }
}

bool PrinterManagerPrivate::parseStatus(const QJsonObject& document, Status& status,
                                        QString& error)
{
    // Sets the error text and returns false, so each missing key ends the parse in one statement.
    const auto missing = [&error](const QString& key) {
        error = QStringLiteral("status missing '") + key + QStringLiteral("' field in top level");
        return false;
    };
    // All three top-level keys are checked before anything is written into status.
    for (const char* key : {"device", "service", "printer"}) {
        if (!document.contains(QLatin1String(key)))
            return missing(QLatin1String(key));
    }
    status.device = document.value(QLatin1String("device")).toString();
    // toBool() reads any non-boolean value, including a string "true", as false.
    status.service = document.value(QLatin1String("service")).toBool();

    // A "printer" value that is not an object gives an empty object, so the first flag, "active",
    // is reported missing.
    const QJsonObject printer = document.value(QLatin1String("printer")).toObject();
    // Pairs each JSON key with the Status member it fills, so adding a flag needs one line here
    // and one in operator==.
    const struct {
        const char* key;
        bool Status::*field;
    } flags[] = {{"active", &Status::active},
                 {"autocutter", &Status::autocutter},
                 {"automaticRecovery", &Status::automaticRecovery},
                 {"drawerHigh", &Status::drawerHigh},
                 {"feedBySwitch", &Status::feedBySwitch},
                 {"head", &Status::head},
                 {"markDetectionPaperJam", &Status::markDetectionPaperJam},
                 {"motorMoving", &Status::motorMoving},
                 {"outOfPaper", &Status::outOfPaper},
                 {"paperNearEnd", &Status::paperNearEnd},
                 {"paperOnMark", &Status::paperOnMark},
                 {"platenOpen", &Status::platenOpen},
                 {"presenterFeed", &Status::presenterFeed},
                 {"presenterHasPaper", &Status::presenterHasPaper},
                 {"presenterPaperJam", &Status::presenterPaperJam}};
    for (const auto& flag : flags) {
        const QLatin1String key(flag.key);
        // Flags are written as they are checked, so on a missing flag status is partly filled;
        // handleStatus discards it.
        if (!printer.contains(key))
            return missing(key);
        status.*flag.field = printer.value(key).toBool();
    }
    return true;
}

PrinterManagerPrivate::Info PrinterManagerPrivate::parseInfo(const QJsonObject& document)
{
    // Never fails: missing or ill-typed sections and keys give empty strings.
    const QJsonObject device = document.value(QLatin1String("device")).toObject();
    const QJsonObject service = document.value(QLatin1String("service")).toObject();
    Info info;
    info.deviceFirmware = device.value(QLatin1String("firmware")).toString();
    info.deviceManufacturer = device.value(QLatin1String("manufacturer")).toString();
    info.deviceModel = device.value(QLatin1String("model")).toString();
    info.devicePath = device.value(QLatin1String("path")).toString();
    info.deviceType = device.value(QLatin1String("type")).toString();
    info.deviceUid = device.value(QLatin1String("uid")).toString();
    info.serviceType = service.value(QLatin1String("type")).toString();
    info.serviceVersion = service.value(QLatin1String("version")).toString();
    return info;
}

void PrinterManagerPrivate::handleStatus(const QJsonObject& document)
{
    qInfo().noquote().nospace() << PrinterManagerTag << "Status received.";
    qInfo().noquote().nospace() << PrinterManagerTag << "Parsing printman status from json.";
    // A local Status, so a failed parse leaves m_status as it was.
    Status status;
    QString error;
    if (!parseStatus(document, status, error)) {
        qWarning().noquote().nospace() << PrinterManagerTag << error;
        return;
    }
    // Compared before the assignment so the signal fires only on a real change.
    const bool changed = status != m_status;
    m_status = status;
    if (changed)
        emit statusChanged();
}

void PrinterManagerPrivate::handleInfo(const QJsonObject& document)
{
    qInfo().noquote().nospace() << PrinterManagerTag << "Info received.";
    // Replaced on every info message, even one whose fields are all empty.
    m_info = parseInfo(document);
}
