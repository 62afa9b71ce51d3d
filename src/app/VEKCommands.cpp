// The orchestrator's command topics, the configuration change over MQTT and
// the announcements switch.
#include "app/VEKInputs.h"
#include "app/VEKPrivate.h"
#include "runtime/LogExcerpt.h"

#include <QDebug>

namespace {

const char* const VEKCommandsTag = "[vek] ";

// The OBU broker's address and credentials as stored before a change.
struct ObuBroker
{
    QString host;
    int port;
    QString username;
    QString password;
};

// The stored user name and password belong to the broker they were set for:
// whoever may publish on the device broker could otherwise name a broker of
// their own and collect them from the CONNECT. A change that moves the OBU
// broker without both of them in the same message leaves the stored ones
// out; they are cleared in the file too, so that the next start does not
// send them to the new address either.
void dropCredentialsOnNewAddress(QVariantMap& settings, const ObuBroker& old)
{
    const QString hostKey = QStringLiteral("vek/obu_host");
    const QString portKey = QStringLiteral("vek/obu_port");
    const QString usernameKey = QStringLiteral("vek/obu_username");
    const QString passwordKey = QStringLiteral("vek/obu_password");
    const QString host = settings.value(hostKey, old.host).toString();
    const int port = settings.value(portKey, old.port).toInt();
    if ((host == old.host && port == old.port)
        || (settings.contains(usernameKey) && settings.contains(passwordKey)))
        return;
    bool dropped = false;
    if (!settings.contains(usernameKey) && !old.username.isEmpty()) {
        settings.insert(usernameKey, QString());
        dropped = true;
    }
    if (!settings.contains(passwordKey) && !old.password.isEmpty()) {
        settings.insert(passwordKey, QString());
        dropped = true;
    }
    if (dropped)
        qWarning().noquote().nospace()
            << VEKCommandsTag << "WARN: OBU broker moved to " << host << ":" << port
            << " without a user name and password in the same message: "
            << "connecting without the stored credentials";
}

} // namespace

bool VEKPrivate::dispatchCommand(const QByteArray& data, const QByteArray& topicName)
{
    if (topicName == "vorn/vek/enable/barcode") {
        onQrRequest(true);
    } else if (topicName == "vorn/vek/disable/barcode") {
        onQrRequest(false);
    } else if (topicName == "vorn/vek/enable/rfid") {
        onRfidRequest(true);
    } else if (topicName == "vorn/vek/disable/rfid") {
        onRfidRequest(false);
    } else if (topicName == "vorn/vek/enable/both" || topicName == "vorn/vek/enable") {
        onQrRequest(true);
        onRfidRequest(true);
    } else if (topicName == "vorn/vek/disable/both" || topicName == "vorn/vek/disable") {
        onQrRequest(false);
        onRfidRequest(false);
    } else if (topicName == "vorn/vek/announcements/enable") {
        setAnnouncements(true);
    } else if (topicName == "vorn/vek/announcements/disable") {
        setAnnouncements(false);
    } else if (topicName == incomingTopic(BasketChangedTopic)) {
        onBasketChanged(data);
    } else if (topicName == incomingTopic(InspectionStateTopic)) {
        onInspectionState(data);
    } else {
        return false;
    }
    return true;
}

void VEKPrivate::onSetConfig(const QByteArray& data, const QByteArray& topicName)
{
    const VEKInputs::SetConfig request = VEKInputs::parseSetConfig(data);
    qInfo().noquote().nospace() << VEKCommandsTag << "Received new configuration settings : "
                                << manager::logExcerpt(request.loggable);
    if (request.malformed) {
        qWarning().noquote().nospace() << VEKCommandsTag << "Received malformed data on topic: " << topicName;
        return;
    }

    qInfo().noquote().nospace() << VEKCommandsTag << "Applying new configuration settings";
    for (const QString& key : request.ignored)
        qWarning().noquote().nospace() << VEKCommandsTag << "WARN: Ignoring unknown or mistyped configuration setting : "
                                       << key;
    const QString oldHost = m_configuration.get(QStringLiteral("vek/obu_host")).toString();
    const QString oldUsername = m_configuration.get(QStringLiteral("vek/obu_username")).toString();
    const QString oldPassword = m_configuration.get(QStringLiteral("vek/obu_password")).toString();
    const int oldPort = intSetting("vek/obu_port");

    QVariantMap settings = request.settings;
    dropCredentialsOnNewAddress(settings, ObuBroker{oldHost, oldPort, oldUsername, oldPassword});
    if (!settings.isEmpty())
        m_configuration.setMultipleSettings(settings);
    qInfo().noquote().nospace() << VEKCommandsTag << "Configuration settings changed successfully";

    const QString host = m_configuration.get(QStringLiteral("vek/obu_host")).toString();
    const QString username = m_configuration.get(QStringLiteral("vek/obu_username")).toString();
    const QString password = m_configuration.get(QStringLiteral("vek/obu_password")).toString();
    const int port = intSetting("vek/obu_port");
    if (host != oldHost || username != oldUsername || password != oldPassword || port != oldPort) {
        qInfo().noquote().nospace() << VEKCommandsTag
                                    << "Remote MQTT client info was changed. Restarting MQTT connection.";
        m_obuBroker.disconnect();
        m_obuBroker.setHostname(host);
        m_obuBroker.setUsername(username);
        m_obuBroker.setPassword(password);
        m_obuBroker.setPort(static_cast<unsigned>(port));
    }
    getConfig();
}

void VEKPrivate::setAnnouncements(bool on)
{
    if (on == m_state.announcements)
        return;
    m_state.announcements = on;
    m_announcer.setEnabled(on);
    emit stateChanged(m_state);
}
