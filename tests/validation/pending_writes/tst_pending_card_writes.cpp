// The table of card writes waiting for the reader: replies find their own
// write, and the table stays small whatever the reader leaves unanswered.
#include "validation/PendingCardWrites.h"

#include "../CardIdentityFixtures.h"

#include <QtTest>

using validatortest::bankCardIdentity;
using validatortest::smartCardIdentity;

namespace {

CardTransaction writeOf(const QString& uid)
{
    CardTransaction transaction;
    transaction.card = smartCardIdentity(uid);
    return transaction;
}

// The cards the writes hold, by uid, oldest write first.
QStringList heldUids(const PendingCardWrites& writes)
{
    QStringList uids;
    for (const CardIdentity& card : writes.heldCards())
        uids << card.uid();
    return uids;
}

QStringList cardsOf(const std::vector<PendingCardWrites::GivenUp>& givenUp, bool replaced)
{
    QStringList cards;
    for (const PendingCardWrites::GivenUp& write : givenUp) {
        if (write.replaced == replaced)
            cards << write.transaction.card.uid();
    }
    return cards;
}

} // namespace

class TestPendingCardWrites : public QObject
{
    Q_OBJECT
private slots:
    void unansweredWritesAreBounded_data();
    void unansweredWritesAreBounded();
    void writesWithTimeOutKeepTheirCard();
    void whichWritesHoldTheirCard();
    void replyOrDeadlineWhicheverComesFirst();
    void paymentsHoldTheirCard();
    void givenUpWritesSayWhetherTheyHadATimeOut();
};

void TestPendingCardWrites::unansweredWritesAreBounded_data()
{
    QTest::addColumn<int>("timeoutMs");
    // One write each, in order; "X+": X's reply arrives as soon as it is
    // written (its turn to be handled comes later).
    QTest::addColumn<QStringList>("cards");
    QTest::addColumn<QStringList>("replaced");
    QTest::addColumn<QStringList>("pushedOut");
    QTest::addColumn<QStringList>("pending");

    QStringList many;
    for (int i = 0; i < int(PendingCardWrites::MaxWrites) + 3; ++i)
        many << QStringLiteral("C%1").arg(i);
    const QStringList kept(many.mid(3));

    QTest::newRow("no time-out: a card's new write replaces its unanswered one")
        << 0 << QStringList{"A", "B", "A", "A"} << QStringList{"A", "A"} << QStringList()
        << QStringList{"A", "B"};
    QTest::newRow("negative time-out counts as none")
        << -5 << QStringList{"A", "A"} << QStringList{"A"} << QStringList() << QStringList{"A"};
    QTest::newRow("no time-out: the oldest pushed out")
        << 0 << many << QStringList() << QStringList(many.mid(0, 3)) << kept;
    QTest::newRow("with a time-out: the oldest pushed out all the same")
        << 60000 << many << QStringList() << QStringList(many.mid(0, 3)) << kept;

    // A write whose reply is in is ended by that reply: it takes no room and
    // is never given up.
    QStringList allReplied;
    for (const QString& card : qAsConst(many))
        allReplied << card + QLatin1Char('+');
    QTest::newRow("replies in are never given up") << 60000 << allReplied << QStringList() << QStringList()
                                             << many;
    QStringList oldestReplied = many;
    oldestReplied.first() += QLatin1Char('+');
    QTest::newRow("room is made by the oldest write still waiting")
        << 60000 << oldestReplied << QStringList() << QStringList(many.mid(1, 3))
        << QStringList(many.mid(0, 1) + many.mid(4));
    QTest::newRow("no time-out: a write whose reply is in is not replaced")
        << 0 << QStringList{"A+", "A", "A"} << QStringList{"A"} << QStringList()
        << QStringList{"A", "A"};
}

void TestPendingCardWrites::unansweredWritesAreBounded()
{
    QFETCH(int, timeoutMs);
    QFETCH(QStringList, cards);
    QFETCH(QStringList, replaced);
    QFETCH(QStringList, pushedOut);
    QFETCH(QStringList, pending);

    PendingCardWrites writes;
    std::vector<PendingCardWrites::GivenUp> givenUp;
    QList<PendingCardWrites::Id> ids;
    for (int i = 0; i < cards.size(); ++i) {
        QString card = cards.at(i);
        const bool replied = card.endsWith(QLatin1Char('+'));
        card.remove(QLatin1Char('+'));
        ids << writes.add(writeOf(card), timeoutMs, &givenUp);
        writes.setRequestNumber(ids.last(), 100 + i);
        if (replied)
            writes.noteReplyArrived(100 + i, card);
    }
    QCOMPARE(cardsOf(givenUp, true), replaced);
    QCOMPARE(cardsOf(givenUp, false), pushedOut);

    // What was given up answers nothing; what is kept answers its reply once.
    QStringList answered;
    for (int i = 0; i < cards.size(); ++i) {
        if (const std::optional<CardTransaction> write = writes.takeAnswered(100 + i, QString()))
            answered << write->card.uid();
    }
    answered.sort();
    pending.sort();
    QCOMPARE(answered, pending);
}

void TestPendingCardWrites::writesWithTimeOutKeepTheirCard()
{
    // With a time-out, each write ends by itself: a second write of the card
    // (a restore write, say) does not end the first.
    PendingCardWrites writes;
    std::vector<PendingCardWrites::GivenUp> givenUp;
    const PendingCardWrites::Id first = writes.add(writeOf("A"), 60000, &givenUp);
    const PendingCardWrites::Id second = writes.add(writeOf("A"), 60000, &givenUp);
    QVERIFY(givenUp.empty());
    writes.setRequestNumber(first, 7);
    writes.setRequestNumber(second, 8);
    QVERIFY(writes.takeAnswered(7, "A"));
    // A reply that names another card answers nothing.
    QVERIFY(!writes.takeAnswered(8, "B"));
    QVERIFY(writes.takeAnswered(8, "A"));
    QVERIFY(writes.msUntilNextTimeout() < 0);
}

void TestPendingCardWrites::whichWritesHoldTheirCard()
{
    // A card's transaction runs while its write waits for a reply that will
    // come or time out; not once the reply is in (handled or not), nor for a
    // write that may wait for good.
    PendingCardWrites writes;
    std::vector<PendingCardWrites::GivenUp> givenUp;
    writes.setRequestNumber(writes.add(writeOf("A"), 60000, &givenUp), 1);
    writes.setRequestNumber(writes.add(writeOf("B"), 0, &givenUp), 2);
    writes.setRequestNumber(writes.add(writeOf("C"), 1, &givenUp), 3);
    // C is timed out, not yet taken out.
    QTRY_COMPARE(heldUids(writes), QStringList{"A"});

    // A reply for another card, or to another request, changes nothing.
    writes.noteReplyArrived(1, "B");
    writes.noteReplyArrived(9, "A");
    QCOMPARE(heldUids(writes), QStringList{"A"});
    writes.noteReplyArrived(1, "A");
    QCOMPARE(heldUids(writes), QStringList());
    // The reply is still handled as its write's.
    QVERIFY(writes.takeAnswered(1, "A"));
    QCOMPARE(writes.takeTimedOut().size(), std::size_t(1));
}

void TestPendingCardWrites::replyOrDeadlineWhicheverComesFirst()
{
    // A reply that arrived in time ends its write however late it is
    // handled; a write whose deadline passed first is the time-out's, and
    // its reply then answers nothing.
    PendingCardWrites writes;
    std::vector<PendingCardWrites::GivenUp> givenUp;
    writes.setRequestNumber(writes.add(writeOf("A"), 150, &givenUp), 1);
    writes.setRequestNumber(writes.add(writeOf("B"), 150, &givenUp), 2);
    writes.noteReplyArrived(1, "A");
    QVERIFY(writes.msUntilNextTimeout() >= 0); // B's
    QTRY_VERIFY(heldUids(writes).isEmpty());
    writes.noteReplyArrived(2, "B"); // too late
    QVERIFY(!writes.takeAnswered(2, "B"));

    const std::vector<CardTransaction> timedOut = writes.takeTimedOut();
    QCOMPARE(timedOut.size(), std::size_t(1));
    QCOMPARE(timedOut.front().card.uid(), QStringLiteral("B"));
    // A's reply is in: no time-out waits for it, and it is answered.
    QVERIFY(writes.msUntilNextTimeout() < 0);
    const std::optional<CardTransaction> answered = writes.takeAnswered(1, "A");
    QVERIFY(answered);
    QCOMPARE(answered->card.uid(), QStringLiteral("A"));
    QVERIFY(writes.takeTimedOut().empty());
}

void TestPendingCardWrites::paymentsHoldTheirCard()
{
    // A bank card's payment write holds the card, token and all, even
    // without a time-out, until it is answered: presented again, the card
    // would pay twice.
    CardTransaction payment;
    payment.card = bankCardIdentity(QStringLiteral("08AA0001"), QStringLiteral("T1"));
    payment.templateName = QStringLiteral("EMV");
    PendingCardWrites writes;
    std::vector<PendingCardWrites::GivenUp> givenUp;
    writes.setRequestNumber(writes.add(payment, 0, &givenUp), 5);

    const std::vector<CardIdentity> held = writes.heldCards();
    QCOMPARE(held.size(), std::size_t(1));
    QCOMPARE(held.front().uid(), QStringLiteral("08AA0001"));
    QCOMPARE(held.front().emvToken(), QStringLiteral("T1"));
    QVERIFY(writes.msUntilNextTimeout() < 0);

    writes.noteReplyArrived(5, QString());
    QVERIFY(writes.heldCards().empty());
    QVERIFY(writes.takeAnswered(5, QString()));
}

void TestPendingCardWrites::givenUpWritesSayWhetherTheyHadATimeOut()
{
    PendingCardWrites writes;
    std::vector<PendingCardWrites::GivenUp> givenUp;
    writes.add(writeOf("A"), 60000, &givenUp);
    writes.add(writeOf("B"), 0, &givenUp);
    // Two more than there is room for: A and B are pushed out.
    for (int i = 0; i < int(PendingCardWrites::MaxWrites); ++i)
        writes.add(writeOf(QStringLiteral("C%1").arg(i)), 60000, &givenUp);
    QCOMPARE(givenUp.size(), std::size_t(2));
    QCOMPARE(givenUp.at(0).transaction.card.uid(), QStringLiteral("A"));
    QVERIFY(givenUp.at(0).hadTimeOut);
    QCOMPARE(givenUp.at(1).transaction.card.uid(), QStringLiteral("B"));
    QVERIFY(!givenUp.at(1).hadTimeOut);
}

QTEST_APPLESS_MAIN(TestPendingCardWrites)
#include "tst_pending_card_writes.moc"
