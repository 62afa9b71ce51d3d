/*
 * Checks the helper peer that the service-client tests build on, against one broker started once
 * for the whole class. The topic-matching cases call the static matcher directly and need no
 * broker. Every other case connects two or more peers to that broker, uses one peer as a scripted
 * service and another as its client, and then checks what each peer recorded. The peers share
 * nothing except the broker, so each case picks its own topics to stay clear of the others.
 */
#include "support/FakePeer.h"
#include "support/MosquittoBroker.h"

#include <QtTest>

using testsupport::FakePeer;
using testsupport::MosquittoBroker;

// The scripted peer every service-client test stands on: its filter
// matching, its numbered answers, delays and silence.
class TestFakePeer : public QObject
{
    Q_OBJECT
private slots:
    // A broker that fails to start fails this slot, and Qt Test then skips every other test in the
    // class, since they all connect to it.
    void initTestCase() { QVERIFY(m_broker.start()); }

    // Each row follows MQTT wildcard rules: "+" stands for exactly one level, which may be empty,
    // and "#" also matches its parent level, so "a/#" matches "a".
    void topicMatches_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<bool>("matches");
        QTest::newRow("exact") << "a/b" << "a/b" << true;
        QTest::newRow("plus") << "a/+/c" << "a/b/c" << true;
        QTest::newRow("plus needs a segment") << "a/+" << "a" << false;
        QTest::newRow("plus empty segment") << "a/+" << "a/" << true;
        QTest::newRow("hash") << "a/#" << "a/b/c" << true;
        QTest::newRow("hash parent") << "a/#" << "a" << true;
        QTest::newRow("longer topic") << "a/b" << "a/b/c" << false;
        QTest::newRow("other") << "a/b" << "a/c" << false;
    }
    void topicMatches()
    {
        QFETCH(QString, filter);
        QFETCH(QString, topic);
        QFETCH(bool, matches);
        QCOMPARE(FakePeer::topicMatches(filter, topic), matches);
    }

    // The reply topic is a template: "{id}" takes the request's last level, so a request on
    // svc/request/7 is answered on svc/response/7.
    void answersNumberedRequests()
    {
        FakePeer service;
        FakePeer client;
        QVERIFY(service.connectTo(m_broker));
        QVERIFY(client.connectTo(m_broker));
        service.answer(QStringLiteral("svc/request/+"), QStringLiteral("svc/response/{id}"),
                       QByteArrayLiteral("{\"ok\":true}"));
        // The client subscribes before it publishes, so the answer cannot arrive before anything
        // listens for it.
        QVERIFY(client.subscribe(QStringLiteral("svc/response/#")));

        QVERIFY(client.publish(QStringLiteral("svc/request/7"), QByteArrayLiteral("{}")));
        QVERIFY(client.waitFor(QStringLiteral("svc/response/+")));
        QCOMPARE(client.last().topic, QByteArrayLiteral("svc/response/7"));
        QCOMPARE(client.last().json().value(QStringLiteral("ok")).toBool(), true);
        // count() counts the messages the peer received on topics matching the filter; one request
        // must get exactly one match.
        QCOMPARE(service.count(QStringLiteral("svc/request/+")), 1);
        QCOMPARE(service.last().lastSegment(), QByteArrayLiteral("7"));
    }

    // The answer here waits 300 ms: none may be seen after 100 ms, and one must arrive within 2000
    // ms.
    void delayedAndSilenced()
    {
        FakePeer service;
        FakePeer client;
        QVERIFY(service.connectTo(m_broker));
        QVERIFY(client.connectTo(m_broker));
        service.answer(QStringLiteral("slow/request"), QStringLiteral("slow/response"),
                       QByteArrayLiteral("late"), 300);
        QVERIFY(client.subscribe(QStringLiteral("slow/response")));

        QVERIFY(client.publish(QStringLiteral("slow/request"), QByteArray()));
        QVERIFY(service.waitFor(QStringLiteral("slow/request")));
        QTest::qWait(100);
        QCOMPARE(client.count(QStringLiteral("slow/response")), 0);
        QVERIFY(client.waitFor(QStringLiteral("slow/response"), 1, 2000));

        // A silenced filter still receives requests (the service's count reaches 2) but sends no
        // reply; 500 ms is longer than the 300 ms delay, so the client's count staying at 1 shows
        // the reply is really withheld.
        service.silence(QStringLiteral("slow/request"));
        QVERIFY(client.publish(QStringLiteral("slow/request"), QByteArray()));
        QVERIFY(service.waitFor(QStringLiteral("slow/request"), 2));
        QTest::qWait(500);
        QCOMPARE(client.count(QStringLiteral("slow/response")), 1);
    }

    void retainedAndReconnect()
    {
        FakePeer publisher;
        QVERIFY(publisher.connectTo(m_broker));
        // The publisher hears its own message back once the broker has kept
        // it: only then is a later subscriber sure to get it as retained.
        QVERIFY(publisher.subscribe(QStringLiteral("kept/#")));
        // The two trailing arguments ask for a retained message at QoS 1.
        QVERIFY(publisher.publish(QStringLiteral("kept/state"), QByteArrayLiteral("x"), true, 1));
        QVERIFY(publisher.waitFor(QStringLiteral("kept/state")));

        FakePeer late;
        // subscribe() returns false while the peer is unconnected, and connectTo() later applies
        // the remembered filter.
        QVERIFY(late.subscribe(QStringLiteral("kept/#")) == false); // not connected yet: remembered
        QVERIFY(late.connectTo(m_broker));
        QVERIFY(late.waitFor(QStringLiteral("kept/state")));
        QVERIFY(late.last().retained);
        // An empty retained payload clears the broker's kept message; the late peer still gets it
        // as a live message, its second one on the topic.
        publisher.publish(QStringLiteral("kept/state"), QByteArray(), true, 1);
        QVERIFY(late.waitFor(QStringLiteral("kept/state"), 2));
    }

private:
    MosquittoBroker m_broker;
};

QTEST_GUILESS_MAIN(TestFakePeer)
#include "tst_fake_peer.moc"
