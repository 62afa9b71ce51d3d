/*
 * Follows a passenger information service over MQTT under a base topic, subscribing to its info,
 * status and config topics each time the client connects. The info messages fill version and
 * model, the status messages the online and device-active flags, and the first status that reports
 * the service online after being offline triggers a config request. A received config replaces the
 * local one and is signalled only when it differs. setConfig() publishes a wanted config but
 * leaves the local copy alone, so it changes only once the service reports its config back.
 */
#include "services/PISManager.h"

#include "runtime/MqttClient.h"
#include "services/ServiceHealth.h"

#include <QJsonDocument>

#include <climits>
#include <cmath>

namespace {

const char* const PISManagerTag = "[PISManager] ";

// A malformed or empty payload reads as an empty object, without a log.
QJsonObject payloadObject(const QMqttMessage& message)
{
    // A malformed or non-object payload gives a null document, whose object() is empty.
    return QJsonDocument::fromJson(message.payload()).object();
}

// An integral JSON number as a 32-bit value; anything else 0.
qint32 integerOf(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    // Example: 5.0 gives 5, 5.5 gives 0, 3e10 gives 0 and the string "5" gives 0.
    const double number = value.toDouble();
    // Range first: converting a double beyond it is undefined.
    if (!(number >= double(INT_MIN) && number <= double(INT_MAX)) || std::trunc(number) != number)
        return 0;
    return qint32(number);
}

} // namespace

PISManager::Config PISManager::Config::fromJson(const QJsonObject& json)
{
    // Missing fields read as an empty server and zero interval and timeout.
    Config config;
    config.ftpServer = json.value(QLatin1String("ftpServer")).toString();
    config.pollIntervalMin = integerOf(json.value(QLatin1String("pollIntervalMin")));
    config.timeoutMsec = integerOf(json.value(QLatin1String("timeoutMsec")));
    return config;
}

QJsonObject PISManager::Config::toJson() const
{
    return QJsonObject{{QStringLiteral("ftpServer"), ftpServer},
                       {QStringLiteral("pollIntervalMin"), pollIntervalMin},
                       {QStringLiteral("timeoutMsec"), timeoutMsec}};
}

QString PISManager::Config::toString() const
{
    return QStringList{QStringLiteral("--- PIS MEDIA CONFIG -------------"),
                       QStringLiteral("FTP Server    : %1").arg(ftpServer),
                       QStringLiteral("Poll interval : %1 min(s)").arg(pollIntervalMin),
                       QStringLiteral("Timeout       : %1 msec(s)").arg(timeoutMsec),
                       QStringLiteral("----------------------------------")}
        .join(QLatin1Char('\n'));
}

bool PISManager::Config::operator==(const Config& other) const
{
    return ftpServer == other.ftpServer && pollIntervalMin == other.pollIntervalMin
        && timeoutMsec == other.timeoutMsec;
}

PISManager::PISManager(manager::MqttClient* client, const QString& baseTopic, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_baseTopic(baseTopic)
{
    qRegisterMetaType<PISManager::Config>("PISManager::Config");
    connect(m_client, &manager::MqttClient::connected, this, &PISManager::onConnected);
}

QString PISManager::fullTopic(const QString& name) const
{
    // Example: base "pis" or "pis/" with "info" both give "pis/info".
    if (m_baseTopic.endsWith(QLatin1Char('/')))
        return m_baseTopic + name;
    return m_baseTopic + QLatin1Char('/') + name;
}

QString PISManager::calculateServiceStatus(bool serviceOk, bool deviceOk)
{
    return services::calculateServiceStatus(serviceOk, deviceOk);
}

QString PISManager::serviceStatus() const
{
    return calculateServiceStatus(m_online, m_deviceActive);
}

void PISManager::onConnected()
{
    // Runs on every connected signal, so the subscriptions are made again after each reconnect,
    // all with QoS 0.
    m_client->subscribe(fullTopic(QStringLiteral("info")), this, &PISManager::onInfoReceived, 0);
    m_client->subscribe(fullTopic(QStringLiteral("status")), this, &PISManager::onStatusReceived,
                        0);
    m_client->subscribe(fullTopic(QStringLiteral("config")), this, &PISManager::onConfigReceived,
                        0);
}

void PISManager::onInfoReceived(const QMqttMessage& message)
{
    const QJsonObject document = payloadObject(message);
    m_info.version = document.value(QLatin1String("service"))
                         .toObject()
                         .value(QLatin1String("version"))
                         .toString();
    m_info.model =
        document.value(QLatin1String("device")).toObject().value(QLatin1String("model")).toString();
}

void PISManager::onStatusReceived(const QMqttMessage& message)
{
    const QJsonObject document = payloadObject(message);
    const bool online = document.value(QLatin1String("service")).toBool();
    // The device flag is updated on every status, even when the online state is unchanged, and no
    // signal reports it.
    m_deviceActive =
        document.value(QLatin1String("device")).toObject().value(QLatin1String("active")).toBool();
    if (online == m_online)
        return;
    m_online = online;
    emit onlineChanged(m_online);
    if (m_online) {
        qWarning().noquote().nospace() << PISManagerTag << "Requesting PIS configuration";
        // An empty payload on "config/get" serves as the request; the service's answer arrives on
        // the config topic.
        m_client->publish(QByteArray(), fullTopic(QStringLiteral("config/get")).toUtf8(), 0,
                          false);
    }
}

void PISManager::onConfigReceived(const QMqttMessage& message)
{
    const Config config =
        Config::fromJson(payloadObject(message).value(QLatin1String("update-media")).toObject());
    if (config == m_config)
        return;
    m_config = config;
    emit configChanged(m_config);
}

void PISManager::setConfig(const PISManager::Config& config)
{
    // Published compact, unlike the config's own reading, which accepts any JSON layout.
    const QJsonObject message{{QStringLiteral("update-media"), config.toJson()}};
    m_client->publish(QJsonDocument(message).toJson(QJsonDocument::Compact),
                      fullTopic(QStringLiteral("config/set")).toUtf8(), 0, false);
}
