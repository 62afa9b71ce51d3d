/*
 * Follows the network service over MQTT. Three topics under "network/base" are subscribed at
 * construction, and each message on them is parsed and stored as status, info or the modem's
 * access point name, then emitted again as a variant map. topic() builds the names from the
 * configured base, and onReceived() keeps them in m_incoming to tell the three apart.
 * serviceStatus() works out health from the stored status on each call.
 */
#include "services/NetworkManager.h"

#include "runtime/JsonPayload.h"
#include "runtime/DefaultsRegistry.h"
#include "runtime/MqttClient.h"
#include "services/ServiceHealth.h"

#include <QJsonDocument>
#include <QJsonObject>

const QVariantMap NetworkManager::Defaults{
    {QStringLiteral("network/base"), QStringLiteral("vorn/network")}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration networkManagerRegistration(15, &NetworkManager::Defaults);

const char* const NetworkManagerTag = "[Network] ";

} // namespace

NetworkManager::NetworkManager(manager::MqttClient* client, QObject* parent)
    : QObject(parent)
{
    // The client delivers every received message to each connected component, so onReceived() must
    // filter by topic.
    connect(client, &manager::MqttClient::received, this, &NetworkManager::onReceived);
    client->subscribe(topic("status").toUtf8(), 0);
    client->subscribe(topic("info").toUtf8(), 0);
    client->subscribe(topic("modem/config").toUtf8(), 0);
}

QString NetworkManager::topic(const char* name) const
{
    return manager::MqttClient::combinePath(m_config.get(QStringLiteral("network/base")).toString(),
                                            QLatin1String(name));
}

QString NetworkManager::calculateServiceStatus(bool serviceOk, bool deviceOk)
{
    return services::calculateServiceStatus(serviceOk, deviceOk);
}

QString NetworkManager::serviceStatus() const
{
    // Any state above 3 counts as the device part being good. For example, state 4 passes and
    // state 3 does not.
    return calculateServiceStatus(m_status.service, m_status.state > 3);
}

void NetworkManager::onReceived(const QByteArray& data, const QByteArray& from)
{
    const QString name = QString::fromUtf8(from);
    const std::array<QString, 3>& topics = m_incoming.get([this] {
        // The order must match the indices used below: 0 status, 1 info, 2 modem/config.
        return std::array<QString, 3>{topic("status"), topic("info"), topic("modem/config")};
    });
    const bool isStatus = name == topics[0];
    // At most one of the three flags is set. Messages on other topics return before any parsing.
    const bool isInfo = !isStatus && name == topics[1];
    const bool isModem = !isStatus && !isInfo && name == topics[2];
    if (!isStatus && !isInfo && !isModem)
        return;

    QJsonParseError error;
    const QJsonDocument parsed = manager::parseJsonPayload(data, &error);
    if (error.error != QJsonParseError::NoError) {
        // An empty payload fails to parse too. The modem topic shares the
        // info topic's text.
        qWarning().noquote().nospace()
            << NetworkManagerTag << (isStatus ? "Received malformed data on network Status"
                                : "Received malformed data on network Info");
        return;
    }
    const QJsonObject document = parsed.object();

    if (isStatus) {
        m_status.service = document.value(QLatin1String("service")).toBool();
        m_status.state = document.value(QLatin1String("state")).toInt();
        // A missing level yields an empty object at each step, so a missing address leaves ipv4
        // empty.
        m_status.ipv4 = document.value(QLatin1String("primaryConnection"))
                            .toObject()
                            .value(QLatin1String("ipv4"))
                            .toObject()
                            .value(QLatin1String("address"))
                            .toString();
        emit status(document.toVariantMap());
    } else if (isInfo) {
        const QJsonObject service = document.value(QLatin1String("service")).toObject();
        m_info.type = service.value(QLatin1String("type")).toString();
        m_info.version = service.value(QLatin1String("version")).toString();
        emit info(document.toVariantMap());
    } else {
        // A missing "apn" stores an empty string.
        m_apn = document.value(QLatin1String("apn")).toString();
        emit modemConfig(document.toVariantMap());
    }
}
