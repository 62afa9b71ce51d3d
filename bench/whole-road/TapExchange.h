#pragma once

#include "support/FakePeer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace testsupport {
class MosquittoBroker;
}

// vek's share of one card tap on the wire: every message it sent, grouped by
// the message of a peer it answers, as recorded from one of its taps. The
// null validator (bench_null_validator) replays it in vek's place, so that
// the bench can time the tap's exchange alone.
class TapExchange
{
public:
    enum Broker { Device, Obu };

    struct Send {
        Broker broker = Device;
        QByteArray topic;
        QByteArray payload;
        int qos = 0;
        bool retain = false;
    };

    struct Step {
        Broker broker = Device;
        QString trigger; // topic filter of the peer's message
        QList<Send> sends;
    };

    // Starts recording everything on both brokers.
    bool startRecording(const testsupport::MosquittoBroker& device, const testsupport::MosquittoBroker& obu);
    // After one tap: waits until both brokers have gone quiet, then groups
    // vek's messages into steps. False, with the reason in error(), when
    // the tap does not fit the steps (vek's exchange changed: the steps
    // below are to be brought up to date).
    bool finishRecording();
    QString error() const { return m_error; }

    const QList<Step>& steps() const { return m_steps; }
    int messagesPerTap() const { return m_messagesPerTap; }
    int vekMessagesPerTap() const { return m_vekMessagesPerTap; }

    // The script bench_null_validator reads, for brokers at these ports.
    QByteArray script(quint16 devicePort, quint16 obuPort) const;

private:
    struct Recorded {
        Broker broker;
        testsupport::FakePeer::Message message;
        bool used = false;
    };

    std::unique_ptr<testsupport::FakePeer> m_recorders[2];
    QList<Step> m_steps;
    int m_messagesPerTap = 0;
    int m_vekMessagesPerTap = 0;
    QString m_error;
};
