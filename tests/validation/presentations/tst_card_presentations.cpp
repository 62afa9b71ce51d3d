// Which card events start a transaction and which belong to a card whose
// own transaction still runs.
#include "validation/CardPresentations.h"

#include <QtTest>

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
    QTest::newRow("no uid")
        << QStringList{"found -", "doc -", "found -", "doc -"} << "++++";
}

void TestCardPresentations::eventsJudgedAsTheyArrive()
{
    QFETCH(QStringList, events);
    QFETCH(QString, verdicts);

    CardPresentations presentations;
    QSet<QString> writing;
    QString judged;
    for (const QString& event : qAsConst(events)) {
        const QStringList words = event.split(QLatin1Char(' '));
        const QString uid = words.at(1) == QLatin1String("-") ? QString() : words.at(1);
        Verdict verdict = Verdict::Admitted;
        if (words.first() == QLatin1String("found")) {
            verdict = presentations.found(uid, writing.contains(uid));
        } else if (words.first() == QLatin1String("doc")) {
            verdict = presentations.document(uid, writing.contains(uid));
        } else {
            if (words.first() == QLatin1String("done"))
                presentations.documentDone(uid);
            else if (words.first() == QLatin1String("write"))
                writing.insert(uid);
            else
                writing.remove(uid);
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
