// The table of card writes waiting for the reader: replies find their own
// write, and the table stays small whatever the reader leaves unanswered.
#include "validation/PendingCardWrites.h"

#include <QtTest>

namespace {

CardTransaction writeOf(const QString& uid)
{
    CardTransaction transaction;
    transaction.uid = uid;
    return transaction;
}

QStringList cardsOf(const std::vector<PendingCardWrites::GivenUp>& givenUp, bool replaced)
{
    QStringList cards;
    for (const PendingCardWrites::GivenUp& write : givenUp) {
        if (write.replaced == replaced)
            cards << write.transaction.uid;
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
};

void TestPendingCardWrites::unansweredWritesAreBounded_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QStringList>("cards"); // one write each, in order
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
        ids << writes.add(writeOf(cards.at(i)), timeoutMs, &givenUp);
        writes.setRequestNumber(ids.last(), 100 + i);
    }
    QCOMPARE(cardsOf(givenUp, true), replaced);
    QCOMPARE(cardsOf(givenUp, false), pushedOut);

    // What was given up answers nothing; what is kept answers its reply once.
    QStringList answered;
    for (int i = 0; i < cards.size(); ++i) {
        if (const std::optional<CardTransaction> write = writes.takeAnswered(100 + i, QString()))
            answered << write->uid;
    }
    answered.sort();
    pending.sort();
    QCOMPARE(answered, pending);
    for (const QString& card : qAsConst(cards))
        QVERIFY(!writes.hasCard(card));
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
    QVERIFY(writes.hasCard("A"));
    QVERIFY(!writes.hasCard("B"));
    writes.setRequestNumber(first, 7);
    writes.setRequestNumber(second, 8);
    QVERIFY(writes.takeAnswered(7, "A"));
    QVERIFY(writes.hasCard("A"));
    // A reply that names another card answers nothing.
    QVERIFY(!writes.takeAnswered(8, "B"));
    QVERIFY(writes.takeAnswered(8, "A"));
    QVERIFY(!writes.hasCard("A"));
    QVERIFY(writes.msUntilNextTimeout() < 0);
}

QTEST_APPLESS_MAIN(TestPendingCardWrites)
#include "tst_pending_card_writes.moc"
