#pragma once

#include "data/obu/Route.h"
#include "data/obu/RouteProgress.h"
#include "display/TmsParsers.h"
#include "runtime/Configuration.h"
#include "services/PassengerMessage.h"

#include <QDateTime>
#include <QObject>
#include <QQueue>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>

class FerrixLpc;
class Inspector;
class ObuManager;
class QTimer;

namespace manager {
class MqttClient;
}

// The announcer's work behind Announcer.
//
// Stop announcements are armed by route progress (an arrival arms the
// this-stop announcement, a departure the next-stop one) and disarmed when
// handled, so each event gives at most one. Only one file plays at a time:
// the audio client reports the end or failure of each, which launches the
// next; a pending stop announcement always goes before queued messages.
// Passenger messages are examined at each tick of the message timer.
class AnnouncerPrivate : public QObject
{
    Q_OBJECT
public:
    AnnouncerPrivate(manager::MqttClient* client, FerrixLpc* lpc, ObuManager* obu,
                     Inspector* inspector);
    ~AnnouncerPrivate() override;

public slots:
    void setEnabled(bool enabled);
    void onFerrixLpcGpioInputChanged(uint8_t pinId, bool value);
    void onRouteStarted(tulvan::Route route);
    void onRouteEnded();
    void onRouteProgress(tulvan::RouteProgress progress);
    void onAssetdata(QString assetDir, QString version);
    void onMessagePassenger(Message::Passenger message);

private slots:
    void onVehicleTimeout();
    void onMicrophoneDisabled();

private:
    void triggerAnnouncement();
    void announceThisStop();
    void announceNextStop();
    // Makes the announcement of the stop pending when the map has a file
    // for it; first of the pair: this-stop, second: next-stop.
    void announceStop(const tulvan::Stop& stop, bool nextStop);
    void triggerAssetdata();
    void launchNextTry();
    void launchNext();
    void loadFromPath(const QString& path);
    void removeExpiredMessages(const QDateTime& now);
    // Why the message's audio file may not be played, kept or deleted
    // (it must lie directly in the messages folder); empty when it may.
    QString refusalReason(const Message::Passenger& message) const;
    QString messagesFolder() const;

    FerrixLpc* m_lpc;
    ObuManager* m_obu;
    Inspector* m_inspector;
    manager::MqttClient* m_client; // kept, not used
    Configuration m_config;
    QTimer* m_messageTimer;

    bool m_doorsOpen = false;
    bool m_thisStopDone = false;
    bool m_nextStopDone = false;
    bool m_enabled = false;
    bool m_playing = false;

    TmsParsers::StopAnnouncementFiles m_stopAnnouncements;
    std::shared_ptr<tulvan::Route> m_route;
    std::shared_ptr<tulvan::RouteProgress> m_routeProgress;
    std::shared_ptr<QString> m_assetDir;

    // by id compared as unsigned, the order of every pass
    std::map<unsigned int, Message::Passenger> m_messages;
    QQueue<QString> m_playbackQueue;
    // One this-stop or next-stop file; a newer one replaces it.
    QString m_pendingStopAnnouncement;
};
