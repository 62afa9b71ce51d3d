// DESFire v4 card document -> card object -> write-back document, against a
// bare QJsonDocument parse and re-serialise of the same text, in one run.

#include "media/cards/desfire_v4/DesfireV4Card.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTextStream>

#include <algorithm>

namespace {

// A card as the reader delivers it after a few rides: three products, both
// logs, both capping counters of today (so no daily reset is logged).
QByteArray cardDocument()
{
    // The ISO date has the form YYYY-MM-DD. It fills both capping dates, so the card sees counters
    // from the current day.
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    QString text = QStringLiteral(R"({
  "template": "VornDESv4", "uid": "04D4E5F6A7B8C9", "type": 16,
  "data": {
    "actionCounter": 5, "accountToken": "abt-77f1c2", "balance": 500, "transactionCounter": 120,
    "info": {"version": 1, "carrierId": 3, "issuerId": 7, "passengerId": 4711,
             "passengerBirthDate": "1985-06-15", "issueTimestamp": "2023-11-02T09:15:00Z"},
    "state": {"status": 0, "statusDeviceId": 300, "statusDeviceType": 1, "passengerType": 2,
              "passengerTypeExpiryDate": "1990-01-01", "statusTimestamp": "2023-11-02T09:15:00Z",
              "flags": {"employee": false, "personalized": true, "hasEPurse": true, "hasAbt": true,
                        "hasProduct0": true, "hasProduct1": true, "hasProduct2": true}},
    "usageLog": [
      {"deviceId": 1001, "deviceType": 6, "productId": 12, "transType": 22, "transAmount": 1,
       "transCounter": 121, "vehicleId": 55, "routeId": 8, "routeExecutionId": 9001, "boardingStopId": 31,
       "alightingStopId": 0, "transTimestamp": "2024-03-09T17:05:00Z", "initialTimestamp": "2024-03-09T17:05:00Z"},
      {"deviceId": 1002, "deviceType": 6, "productId": 40, "transType": 21, "transAmount": 0,
       "transCounter": 122, "vehicleId": 56, "routeId": 9, "routeExecutionId": 9002, "boardingStopId": 12,
       "alightingStopId": 0, "transTimestamp": "2024-03-09T08:05:00Z", "initialTimestamp": "2024-03-09T08:05:00Z"}
    ],
    "topupLog": [
      {"actionId": 5, "deviceId": 2, "deviceType": 9, "productId": 12, "transAmount": 0, "transType": 2,
       "transCounter": 125, "transTimestamp": "2024-03-01T08:00:00Z"}
    ],
    "capping-trips": {"date": "%1", "zone0Id": 2, "zone0Count": 1, "zone1Id": 0, "zone1Count": 0,
                      "zone2Id": 0, "zone2Count": 0, "zone3Id": 0, "zone3Count": 0, "zone4Id": 0, "zone4Count": 0},
    "capping-epurse": {"date": "%1", "zone0Id": 2, "zone0Count": 300, "zone1Id": 0, "zone1Count": 0,
                       "zone2Id": 0, "zone2Count": 0, "zone3Id": 0, "zone3Count": 0, "zone4Id": 0, "zone4Count": 0},
    "product0": {"productId": 40, "productType": 1, "status": 15, "remainingValue": 0, "initialValue": 30,
                 "valueUnit": "days", "issueTimestamp": "2024-01-09T12:00:00Z", "activationTimestamp": "2024-01-10T10:00:00Z"},
    "product1": {"productId": 12, "productType": 2, "status": 15, "remainingValue": 3, "initialValue": 10,
                 "valueUnit": "trips", "issueTimestamp": "2024-03-01T08:00:00Z", "activationTimestamp": "2024-03-01T08:30:00Z"},
    "product2": {"productId": 41, "productType": 1, "status": 33, "remainingValue": 0, "initialValue": 90,
                 "valueUnit": "minutes", "issueTimestamp": "2024-03-01T08:00:00Z", "activationTimestamp": "1990-01-01T00:00:00Z"}
  }
})");
    // arg() replaces every %1 with the same date, so both capping blocks match. The text is then
    // returned as UTF-8 bytes, the form a reader hands over.
    return text.arg(today).toUtf8();
}

// Best of several rounds, in microseconds per document.
template <typename Work>
double measure(int rounds, int iterations, Work work)
{
    // Starting far above any real timing means the first round always replaces it. std::min then
    // keeps the fastest round, which discounts rounds slowed by other load on the machine.
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < iterations; ++i)
            work();
        // Nanoseconds divided by 1000 give microseconds, and dividing by iterations gives the time
        // per document. For example, 40,000,000 ns over 20000 iterations gives 2 us.
        best = std::min(best, double(timer.nsecsElapsed()) / 1000.0 / iterations);
    }
    return best;
}

// Each timed lambda adds a size into this volatile global, so the compiler cannot discard the
// parse or card work as unused.
volatile int g_sink = 0;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // An optional first argument sets the iterations per round, otherwise 20000. Each case runs
    // rounds times that many documents.
    const int iterations = argc > 1 ? QByteArray(argv[1]).toInt() : 20000;
    const int rounds = 5;
    const QByteArray text = cardDocument();
    // The text is parsed once here, outside the timers, so the last two cases measure the card
    // without any JSON text parsing.
    const QJsonObject object = QJsonDocument::fromJson(text).object();

    // This is the baseline and the divisor of the printed ratio: a parse and a compact
    // re-serialisation with no card in between.
    const double bare = measure(rounds, iterations, [&] {
        const QJsonDocument doc = QJsonDocument::fromJson(text);
        g_sink = g_sink + QJsonDocument(doc.object()).toJson(QJsonDocument::Compact).size();
    });
    // This case does the same parse and serialisation as the baseline, plus building the card and
    // its write-back. The difference from bare is therefore the card's own cost.
    const double card = measure(rounds, iterations, [&] {
        const QJsonDocument doc = QJsonDocument::fromJson(text);
        const VornDESv4::Card c(doc.object());
        g_sink = g_sink + QJsonDocument(c.toJson()).toJson(QJsonDocument::Compact).size();
    });
    const double objectOnly = measure(rounds, iterations, [&] {
        const VornDESv4::Card c(object);
        // Nothing is serialised to text here, so this case times only construction and toJson from
        // the pre-parsed object.
        g_sink = g_sink + c.toJson().size();
    });
    const double changed = measure(rounds, iterations, [&] {
        // This case times construction plus the hasChanged query alone, without any write-back.
        const VornDESv4::Card c(object);
        g_sink = g_sink + (c.hasChanged() ? 1 : 0);
    });

    QTextStream out(stdout);
    out << "document size                         : " << text.size() << " bytes\n";
    out << "bare QJsonDocument parse + serialise  : " << bare << " us\n";
    out << "parse + card + toJson + serialise     : " << card << " us\n";
    // A value above 1 means the card path is slower than plain JSON. For example, 12 us against 4
    // us prints 3.
    out << "ratio                                 : " << card / bare << "\n";
    out << "card from object + toJson (no text)   : " << objectOnly << " us\n";
    out << "card from object + hasChanged         : " << changed << " us\n";
    return 0;
}
