#pragma once

#include <QObject>
#include <QScopedPointer>
#include <QVariantMap>

class AnnouncerPrivate;
class FerrixLpc;
class Inspector;
class ObuManager;

namespace manager {
class MqttClient;
}

// Announcer of stops and passenger messages on the vehicle speakers: the
// this-stop announcement once the doors open after an arrival, the
// next-stop announcement on leaving a stop, and the OBU's passenger messages
// between their activation and expiry. It listens to the OBU link, the I/O
// board's doors input and the audio client by itself; its owner only
// switches it on and off. Starts disabled. Main thread only.
class Announcer : public QObject
{
    Q_OBJECT
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;

    // None of the four is owned; they must outlive the announcer.
    Announcer(manager::MqttClient* client, FerrixLpc* lpc, ObuManager* obu, Inspector* inspector,
              QObject* parent = nullptr);
    ~Announcer() override;

    void setEnabled(bool enabled);

private:
    Q_DECLARE_PRIVATE(Announcer)
    QScopedPointer<AnnouncerPrivate> d_ptr;
};
