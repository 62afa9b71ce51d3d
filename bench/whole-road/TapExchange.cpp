#include "TapExchange.h"

#include "support/MosquittoBroker.h"

#include <QTest>

#include <initializer_list>

using testsupport::FakePeer;

namespace {

struct SendPlan {
    TapExchange::Broker broker;
    const char* filter;
};

struct StepPlan {
    TapExchange::Broker broker;
    const char* trigger;
    std::initializer_list<SendPlan> sends;
};

// A tap as vek answers it: each peer message that makes it send, and what
// it sends then, in the order it sends it. The steps come in the order of a
// tap, so a topic sent in two steps (the UI's screen requests, the LCD's
// clear and show) is taken in that order.
const StepPlan Plan[] = {
    {TapExchange::Device,
     "vorn/rfid/card/found",
     {{TapExchange::Device, "vorn/ui/screen/request/+"},
      {TapExchange::Device, "vorn/vek/rfid/detected"},
      {TapExchange::Device, "vorn/ferrix-lcd/lcd/clear/request/+"},
      {TapExchange::Device, "vorn/ferrix-lcd/lcd/draw/bitmap/request/+"}}},
    // The UI reports each screen it shows: the please-wait and the result screen.
    {TapExchange::Device, "vorn/ui/status", {{TapExchange::Device, "vorn/vek/status"}}},
    {TapExchange::Device, "vorn/rfid/card/autoread", {{TapExchange::Obu, "vorn/db/request"}}},
    // The blacklist lookup answered.
    {TapExchange::Obu, "vorn/db/response/#", {{TapExchange::Device, "vorn/rfid/card/write/request/+"}}},
    {TapExchange::Device,
     "vorn/rfid/card/write/response/+",
     {{TapExchange::Device, "vorn/rfid/led/set/request/+"},
      {TapExchange::Device, "vorn/ui/screen/request/+"},
      {TapExchange::Device, "vorn/vek/rfid/scanned"},
      {TapExchange::Device, "vorn/ferrix-lcd/lcd/clear/request/+"},
      {TapExchange::Device, "vorn/ferrix-lcd/lcd/store/buffer/request/+"},
      {TapExchange::Device, "vorn/ferrix-lcd/lcd/draw/bitmap/request/+"},
      {TapExchange::Device, "vorn/ferrix-lcd/led/play/request/+"},
      {TapExchange::Obu, "vorn/validator/+/services/validated/card"}}},
};

// What the peers send in a tap; vek receives all of it, and the rest on
// the brokers is vek's.
const SendPlan PeerMessages[] = {
    {TapExchange::Device, "vorn/rfid/card/found"},
    {TapExchange::Device, "vorn/rfid/card/autoread"},
    {TapExchange::Device, "vorn/rfid/card/removed"},
    {TapExchange::Device, "vorn/rfid/+/response/+"},
    {TapExchange::Device, "vorn/rfid/+/+/response/+"},
    {TapExchange::Device, "vorn/ui/+/response/+"},
    {TapExchange::Device, "vorn/ui/status"},
    {TapExchange::Obu, "vorn/db/response/#"},
};

const char* brokerName(TapExchange::Broker broker)
{
    return broker == TapExchange::Device ? "device" : "obu";
}

bool matches(const char* filter, const QByteArray& topic)
{
    return FakePeer::topicMatches(QString::fromLatin1(filter), QString::fromUtf8(topic));
}

bool isPeerMessage(TapExchange::Broker broker, const QByteArray& topic)
{
    for (const SendPlan& peer : PeerMessages) {
        if (peer.broker == broker && matches(peer.filter, topic))
            return true;
    }
    return false;
}

} // namespace

bool TapExchange::startRecording(const testsupport::MosquittoBroker& device,
                                 const testsupport::MosquittoBroker& obu)
{
    const testsupport::MosquittoBroker* brokers[] = {&device, &obu};
    for (int i = 0; i < 2; ++i) {
        m_recorders[i].reset(new FakePeer(QStringLiteral("tap-recorder-") + QLatin1String(brokerName(Broker(i)))));
        m_recorders[i]->setRecordAsPublished(true);
        // QoS 2: each message comes with the QoS it was published with.
        if (!m_recorders[i]->connectTo(*brokers[i]) || !m_recorders[i]->subscribe(QStringLiteral("#"), 2))
            return false;
    }
    return true;
}

bool TapExchange::finishRecording()
{
    // The last of a tap's messages (the status after the result screen)
    // come after the verdict: wait for the brokers to go quiet.
    int last = -1;
    for (int quietChecks = 0, waited = 0; quietChecks < 3 && waited < 10000; waited += 100) {
        QTest::qWait(100);
        const int now = m_recorders[0]->count() + m_recorders[1]->count();
        quietChecks = now == last ? quietChecks + 1 : 0;
        last = now;
    }

    QList<Recorded> recorded;
    for (int i = 0; i < 2; ++i) {
        for (const FakePeer::Message& message : m_recorders[i]->received())
            recorded.append(Recorded{Broker(i), message});
        m_recorders[i].reset();
    }
    m_messagesPerTap = int(recorded.size());

    m_steps.clear();
    m_vekMessagesPerTap = 0;
    m_error.clear();
    for (const StepPlan& plan : Plan) {
        Step step;
        step.broker = plan.broker;
        step.trigger = QString::fromLatin1(plan.trigger);
        int triggers = 0;
        for (const Recorded& r : recorded)
            triggers += r.broker == plan.broker && matches(plan.trigger, r.message.topic);
        if (triggers == 0) {
            m_error = QStringLiteral("no %1 in the tap").arg(step.trigger);
            return false;
        }
        for (const SendPlan& sendPlan : plan.sends) {
            // The first message of the kind not taken yet, and the others
            // the same step sent for further triggers of it.
            int taken = 0;
            for (Recorded& r : recorded) {
                if (r.used || r.broker != sendPlan.broker || !matches(sendPlan.filter, r.message.topic))
                    continue;
                if (taken == 0) {
                    Send send;
                    send.broker = sendPlan.broker;
                    send.topic = r.message.topic;
                    send.payload = r.message.payload;
                    send.qos = r.message.qos;
                    send.retain = r.message.retained;
                    step.sends.append(send);
                }
                r.used = true;
                if (++taken == triggers)
                    break;
            }
            if (taken != triggers) {
                m_error = QStringLiteral("%1 sent %2 times for %3 times %4")
                              .arg(QLatin1String(sendPlan.filter))
                              .arg(taken)
                              .arg(triggers)
                              .arg(step.trigger);
                return false;
            }
            m_vekMessagesPerTap += taken;
        }
        m_steps.append(step);
    }
    for (const Recorded& r : recorded) {
        if (!r.used && !isPeerMessage(r.broker, r.message.topic)) {
            m_error = QStringLiteral("vek sent %1, which no step sends").arg(QString::fromUtf8(r.message.topic));
            return false;
        }
    }
    return true;
}

QByteArray TapExchange::script(quint16 devicePort, quint16 obuPort) const
{
    QByteArray text;
    text += "broker device 127.0.0.1 " + QByteArray::number(devicePort) + '\n';
    text += "broker obu 127.0.0.1 " + QByteArray::number(obuPort) + '\n';
    // vek receives every message of the peers, also those it answers with nothing.
    for (const SendPlan& peer : PeerMessages) {
        bool trigger = false;
        for (const StepPlan& plan : Plan)
            trigger = trigger || (plan.broker == peer.broker && qstrcmp(plan.trigger, peer.filter) == 0);
        if (!trigger)
            text += QByteArray("listen ") + brokerName(peer.broker) + ' ' + peer.filter + '\n';
    }
    for (const Step& step : m_steps) {
        text += QByteArray("on ") + brokerName(step.broker) + ' ' + step.trigger.toUtf8() + '\n';
        for (const Send& send : step.sends) {
            text += QByteArray("send ") + brokerName(send.broker) + ' ' + QByteArray::number(send.qos) + ' '
                    + (send.retain ? '1' : '0') + ' ' + send.topic + ' '
                    + (send.payload.isEmpty() ? QByteArray("-") : send.payload.toHex()) + '\n';
        }
    }
    return text;
}
