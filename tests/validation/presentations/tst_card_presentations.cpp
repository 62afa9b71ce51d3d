// Which card events start a transaction and which belong to a card whose
// own transaction still runs.
#include "validation/CardPresentations.h"

#include <QtTest>

#include <algorithm>

using Verdict = CardPresentations::Verdict;

class TestCardPresentations : public QObject
{
    Q_OBJECT
private slots:
    void eventsJudgedAsTheyArrive_data();
    void eventsJudgedAsTheyArrive();
};

void TestCardPresentations::eventsJudgedAsTheyArrive_data()
{
    // Events, in order of arrival: "found X", "doc X", "done X" (the step of
    // X's document returned), "write X" / "answered X" (X's write sent /
    // ended). Each found and doc event has its verdict: "+" admitted, "!"
    // ignored and said, "-" ignored silently (its card-found said it).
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

    // "X/T": a bank card's document, uid X, token T. A bank card may show a
    // new uid at each activation; its token says it is the same card.
    QTest::newRow("a bank card with a new uid during its payment")
        << QStringList{"found X", "doc X/T", "found Y", "doc Y/T", "done X/T", "found Z",
                       "doc Z/T"}
        << "+++!++";
    QTest::newRow("a bank card with a new uid while its write is unanswered")
        << QStringList{"found X", "doc X/T", "write X/T", "done X/T", "found Y", "doc Y/T",
                       "answered X/T", "found Z", "doc Z/T"}
        << "+++!++";
    QTest::newRow("a bank card with its own uid, no token yet at its card-found")
        << QStringList{"found X", "doc X/T", "found X", "doc X/T", "done X/T"} << "++!-";
    QTest::newRow("two bank cards, two tokens")
        << QStringList{"found X", "doc X/T", "found Y", "doc Y/U", "done X/T", "done Y/U"}
        << "++++";
    QTest::newRow("a token names bank cards only")
        << QStringList{"found X", "doc X/T", "found T", "doc T"} << "++++";
}

void TestCardPresentations::eventsJudgedAsTheyArrive()
{
    QFETCH(QStringList, events);
    QFETCH(QString, verdicts);

    CardPresentations presentations;
    QList<CardIdentity> writing;
    const auto writeHolds = [&writing](const CardIdentity& card) {
        return std::any_of(writing.cbegin(), writing.cend(),
                           [&card](const CardIdentity& written) { return written.isSameCard(card); });
    };
    QString judged;
    for (const QString& event : qAsConst(events)) {
        const QStringList words = event.split(QLatin1Char(' '));
        const QStringList names = words.at(1).split(QLatin1Char('/'));
        CardIdentity card(names.first() == QLatin1String("-") ? QString() : names.first());
        if (names.size() > 1)
            card.emvToken = names.at(1);
        Verdict verdict = Verdict::Admitted;
        if (words.first() == QLatin1String("found")) {
            verdict = presentations.found(card, writeHolds(card));
        } else if (words.first() == QLatin1String("doc")) {
            verdict = presentations.document(card, writeHolds(card));
        } else {
            if (words.first() == QLatin1String("done")) {
                presentations.documentDone(card);
            } else if (words.first() == QLatin1String("write")) {
                writing.append(card);
            } else {
                writing.erase(std::remove_if(writing.begin(), writing.end(),
                                             [&card](const CardIdentity& written) {
                                                 return written.uid == card.uid;
                                             }),
                              writing.end());
            }
            continue;
        }
        judged += verdict == Verdict::Admitted ? QLatin1Char('+')
                  : verdict == Verdict::IgnoredNewlySeen ? QLatin1Char('!')
                                                         : QLatin1Char('-');
    }
    QCOMPARE(judged, verdicts);
}

QTEST_APPLESS_MAIN(TestCardPresentations)
#include "tst_card_presentations.moc"
