/*
 * Follows the update service on two topics built from "update/base": status and info. Each JSON
 * message is parsed, the service flag or a version is stored for the getters, and the whole object
 * is emitted on the matching signal. Both subscriptions are made in the constructor with QoS 0.
 */
#include "services/UpdateManager.h"

#include "runtime/JsonPayload.h"
#include "runtime/DefaultsRegistry.h"
#include "runtime/MqttClient.h"
#include "services/ServiceHealth.h"

#include <QJsonDocument>
#include <QJsonObject>

const QVariantMap UpdateManager::Defaults{
    {QStringLiteral("update/base"), QStringLiteral("vorn/update")}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration updateManagerRegistration(16, &UpdateManager::Defaults);

// Prefix of this client's warning lines.
const char* const UpdateManagerTag = "[Update] ";

} // namespace

UpdateManager::UpdateManager(manager::MqttClient* client, QObject* parent)
    : QObject(parent)
{
    // Connected before subscribing, so any message delivered in response to the subscriptions
    // already reaches onReceived.
    connect(client, &manager::MqttClient::received, this, &UpdateManager::onReceived);
    client->subscribe(topic("status").toUtf8(), 0);
    client->subscribe(topic("info").toUtf8(), 0);
}

// Both the constructor's subscriptions and onReceived's topic list are built here from the current
// "update/base", so they agree as long as that value does not change.
QString UpdateManager::topic(const char* name) const
{
    return manager::MqttClient::combinePath(m_config.get(QStringLiteral("update/base")).toString(),
                                            QLatin1String(name));
}

// Static wrapper around the shared rule. For example, (false, true) gives "CRITICAL" and (true,
// true) gives "GOOD".
QString UpdateManager::calculateServiceStatus(bool serviceOk, bool deviceOk)
{
    return services::calculateServiceStatus(serviceOk, deviceOk);
}

void UpdateManager::onReceived(const QByteArray& data, const QByteArray& from)
{
    const QString name = QString::fromUtf8(from);
    // The pair is built in the same order as the subscriptions, status first. Anything else on the
    // shared client returns early.
    const std::array<QString, 2>& topics =
        m_incoming.get([this] { return std::array<QString, 2>{topic("status"), topic("info")}; });
    const bool isStatus = name == topics[0];
    if (!isStatus && name != topics[1])
        return;

    QJsonParseError error;
    const QJsonDocument parsed = manager::parseJsonPayload(data, &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning().noquote().nospace()
            << UpdateManagerTag << (isStatus ? "Received malformed data on update Status"
                                : "Received malformed data on update Info");
        return;
    }
    // A document that is not an object gives an empty object here. Then the flag reads false and
    // the versions read empty.
    const QJsonObject document = parsed.object();

    if (isStatus) {
        // A missing or non-boolean "updateman" counts as down, which makes serviceStatus()
        // "CRITICAL".
        m_service = document.value(QLatin1String("updateman")).toBool();
        m_bundleVersion = document.value(QLatin1String("version")).toString();
        emit status(document.toVariantMap());
    } else {
        m_version = document.value(QLatin1String("version")).toString();
        emit info(document.toVariantMap());
    }
}
