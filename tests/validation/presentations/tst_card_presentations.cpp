// Which card events start a transaction and which belong to a card whose
// own transaction still runs.
#include "validation/CardPresentations.h"

#include "../CardIdentityFixtures.h"
#include "validation/PendingCardWrites.h"

#include <QtTest>

#include <map>

using Verdict = CardPresentations::Verdict;
using validatortest::bankCardIdentity;
using validatortest::foundIdentity;
using validatortest::smartCardIdentity;

class TestCardPresentations : public QObject
{
    Q_OBJECT
private slots:
    void eventsJudgedAsTheyArrive_data();
    void eventsJudgedAsTheyArrive();
    void bankCardIdentities_data();
    void bankCardIdentities();
};

void TestCardPresentations::eventsJudgedAsTheyArrive_data()
{
    // Events, in order of arrival: "found X" (a smart card's card-found),
    // "emv X" (a bank card's), "doc X", "done X" (the step of X's document
    // returned), "write X" / "answered X" (X's write sent / its reply
    // arrived). "X/T": a bank card's document, uid X, token T; "X/" one
    // whose token reads empty. Each card-found and document has its
    // verdict: "+" admitted, "h" held, "*" admitted after its held
    // card-found, "!" ignored and said, "-" ignored silently (its card-found
    // said it).
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("verdicts");

    QTest::newRow("one tap after another")
        << QStringList{"found A", "doc A", "done A", "found A", "doc A", "done A"} << "++++";
    QTest::newRow("again while its step runs")
        << QStringList{"found A", "doc A", "found A", "doc A", "found A", "doc A", "done A"}
        << "++!-!-";
    QTest::newRow("again while its write is unanswered")
        << QStringList{"found A", "doc A", "write A", "done A", "found A", "doc A", "answered A",
                       "found A", "doc A"}
        << "++!-++";
    QTest::newRow("its found held behind another card: its own document still counts")
        << QStringList{"found B", "doc B", "found A", "doc A", "found A", "doc A", "done B",
                       "done A"}
        << "++++!-";
    QTest::newRow("the ignored presentation's document comes after the end")
        << QStringList{"found A", "doc A", "found A", "done A", "doc A", "found A", "doc A"}
        << "++!-++";
    QTest::newRow("an ignored presentation without a document")
        << QStringList{"found A", "doc A", "found A", "done A", "found B", "doc B", "done B",
                       "doc A"}
        << "++!+++";
    QTest::newRow("a document without its card-found during its transaction")
        << QStringList{"found A", "doc A", "doc A", "done A"} << "++!";
    QTest::newRow("other cards meanwhile")
        << QStringList{"found A", "doc A", "found B", "doc B", "found C", "doc C"} << "++++++";
    // A uid that is no text reads as the empty text, as the card object reads
    // it: the card it names is still one card.
    QTest::newRow("a uid that reads empty")
        << QStringList{"found -", "doc -", "found -", "doc -", "done -", "found -", "doc -"}
        << "++!-++";

    // A bank card may show a new uid at each activation; its token says it
    // is the same card. Found while a bank card's transaction runs, it waits
    // for its document, and is judged by what ran when it was found.
    QTest::newRow("a bank card with a new uid during its payment")
        << QStringList{"emv X", "doc X/T", "emv Y", "doc Y/T", "done X/T", "emv Z", "doc Z/T"}
        << "++h!++";
    QTest::newRow("a bank card with a new uid while its write is unanswered")
        << QStringList{"emv X", "doc X/T", "write X/T", "done X/T", "emv Y", "doc Y/T",
                       "answered X", "emv Z", "doc Z/T"}
        << "++h!++";
    QTest::newRow("found during its payment, its document after the payment")
        << QStringList{"emv X", "doc X/T", "emv Y", "done X/T", "doc Y/T"} << "++h!";
    QTest::newRow("found during its write, its document after the write's reply")
        << QStringList{"emv X", "doc X/T", "write X/T", "done X/T", "emv Y", "answered X",
                       "doc Y/T"}
        << "++h!";
    QTest::newRow("a bank card with its own uid")
        << QStringList{"emv X", "doc X/T", "emv X", "doc X/T", "done X/T"} << "++!-";
    QTest::newRow("two bank cards, two tokens")
        << QStringList{"emv X", "doc X/T", "emv Y", "doc Y/U", "done X/T", "done Y/U"}
        << "++h*";
    QTest::newRow("another bank card during a write, then the first one again")
        << QStringList{"emv X", "doc X/T", "write X/T", "done X/T", "emv Y", "doc Y/U",
                       "emv Z", "doc Z/T", "done Y/U", "answered X", "emv W", "doc W/T"}
        << "++h*h!++";
    QTest::newRow("tokens that read empty are no tokens")
        << QStringList{"emv X", "doc X/", "write X/", "done X/", "emv Y", "doc Y/", "emv X",
                       "doc X/"}
        << "++++!-";
    QTest::newRow("a held card-found without a document ends at the next card-found")
        << QStringList{"emv X", "doc X/T", "emv Y", "done X/T", "emv Z", "doc Z/U"} << "++h++";
    QTest::newRow("a smart card during a bank card's payment is not held")
        << QStringList{"emv X", "doc X/T", "found A", "doc A", "done A", "done X/T"} << "++++";
    QTest::newRow("a token names bank cards only")
        << QStringList{"emv X", "doc X/T", "found T", "doc T"} << "++++";
}

void TestCardPresentations::eventsJudgedAsTheyArrive()
{
    QFETCH(QStringList, events);
    QFETCH(QString, verdicts);

    PendingCardWrites writes;
    CardPresentations presentations(writes);
    std::map<QString, qint32> requestOf;
    QString started; // the uid whose held card-found step ran
    QString judged;
    for (const QString& event : qAsConst(events)) {
        const QStringList words = event.split(QLatin1Char(' '));
        const QStringList names = words.at(1).split(QLatin1Char('/'));
        const QString uid = names.first() == QLatin1String("-") ? QString() : names.first();
        const CardIdentity card =
            names.size() > 1 ? bankCardIdentity(uid, names.at(1)) : smartCardIdentity(uid);
        const QString& kind = words.first();
        if (kind == QLatin1String("found") || kind == QLatin1String("emv")) {
            const Verdict verdict =
                presentations.found(foundIdentity(uid, kind == QLatin1String("emv") ? 512 : 256),
                                    [&started, uid] { started = uid; });
            judged += verdict == Verdict::Admitted ? QLatin1Char('+')
                      : verdict == Verdict::Held   ? QLatin1Char('h')
                      : verdict == Verdict::IgnoredNewlySeen ? QLatin1Char('!')
                                                             : QLatin1Char('?');
        } else if (kind == QLatin1String("doc")) {
            CardPresentations::DocumentVerdict verdict = presentations.document(card);
            if (verdict.verdict == Verdict::Admitted && verdict.heldFoundStep) {
                started.clear();
                verdict.heldFoundStep();
                QCOMPARE(started, uid);
                judged += QLatin1Char('*');
                continue;
            }
            judged += verdict.verdict == Verdict::Admitted           ? QLatin1Char('+')
                      : verdict.verdict == Verdict::IgnoredNewlySeen ? QLatin1Char('!')
                      : verdict.verdict == Verdict::IgnoredFollowUp  ? QLatin1Char('-')
                                                                     : QLatin1Char('?');
        } else if (kind == QLatin1String("done")) {
            presentations.documentDone(card);
        } else if (kind == QLatin1String("write")) {
            CardTransaction transaction;
            transaction.card = card;
            if (card.isBankCard())
                transaction.templateName = QStringLiteral("EMV");
            std::vector<PendingCardWrites::GivenUp> givenUp;
            const qint32 number = qint32(requestOf.size()) + 1;
            writes.setRequestNumber(writes.add(transaction, 60000, &givenUp), number);
            requestOf[uid] = number;
        } else {
            writes.noteReplyArrived(requestOf.at(uid), QString());
        }
    }
    QCOMPARE(judged, verdicts);
}

void TestCardPresentations::bankCardIdentities_data()
{
    // Two bank cards with different uids, the second found and read while
    // the first one's payment write is unanswered: the second is the same
    // card only when both tokens read as the same text that is not empty.
    QTest::addColumn<QJsonValue>("firstToken");
    QTest::addColumn<QJsonValue>("secondToken");
    QTest::addColumn<bool>("sameCard");

    QTest::newRow("the same token") << QJsonValue("A1") << QJsonValue("A1") << true;
    QTest::newRow("two tokens") << QJsonValue("A1") << QJsonValue("B1") << false;
    QTest::newRow("both empty") << QJsonValue("") << QJsonValue("") << false;
    QTest::newRow("both null") << QJsonValue() << QJsonValue() << false;
    QTest::newRow("a number and an empty text") << QJsonValue(12345) << QJsonValue("") << false;
    QTest::newRow("both missing") << QJsonValue(QJsonValue::Undefined)
                                  << QJsonValue(QJsonValue::Undefined) << false;
}

void TestCardPresentations::bankCardIdentities()
{
    QFETCH(QJsonValue, firstToken);
    QFETCH(QJsonValue, secondToken);
    QFETCH(bool, sameCard);

    PendingCardWrites writes;
    CardPresentations presentations(writes);
    const CardIdentity first = bankCardIdentity(QStringLiteral("08AA0001"), firstToken);
    const CardIdentity second = bankCardIdentity(QStringLiteral("08BB0002"), secondToken);
    QCOMPARE(presentations.found(foundIdentity(first.uid(), 512), [] {}), Verdict::Admitted);
    QCOMPARE(presentations.document(first).verdict, Verdict::Admitted);
    CardTransaction payment;
    payment.card = first;
    payment.templateName = QStringLiteral("EMV");
    std::vector<PendingCardWrites::GivenUp> givenUp;
    writes.add(payment, 60000, &givenUp);
    presentations.documentDone(first);

    presentations.found(foundIdentity(second.uid(), 512), [] {});
    QCOMPARE(presentations.document(second).verdict,
             sameCard ? Verdict::IgnoredNewlySeen : Verdict::Admitted);
}

QTEST_APPLESS_MAIN(TestCardPresentations)
#include "tst_card_presentations.moc"
