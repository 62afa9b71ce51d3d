/*
 * Qt Test cases for the VornDESv2 card, which is read from a JSON document, changed through its
 * methods and written back with toJson. Most tests start from the full.json fixture, edit one
 * value or key with the CardTestUtil path helpers, and construct a Card. Then they compare either
 * the thrown message or the read and written values. The cardType flags in the state decide which
 * products the card exposes and writes. Expiring a product clears its flag but keeps its record in
 * the written document. New usage log entries form a separate write queue from the log that was
 * read.
 */
#include "media/cards/CardTime.h"
#include "media/cards/desfire_v2/DesfireV2Card.h"

#include "../CardTestUtil.h"

#include <QtTest>

using namespace CardTestUtil;
using VornDes_v2::Card;

namespace {

QJsonObject full()
{
    // The fixture is read from disk on every call, so each test edits its own fresh copy.
    return loadFixture(QStringLiteral("full.json"));
}

} // namespace

class TestDesfireV2Card : public QObject
{
    Q_OBJECT
private slots:
    void constants();
    void missingKey_data();
    void missingKey();
    void malformedStructure_data();
    void malformedStructure();
    void readsEveryField();
    void wrongTypesReadAsDefaults();
    void productsGatedByFlags_data();
    void productsGatedByFlags();
    void writeShape();
    void roundTripKeepsEveryWrittenField();
    void emptyRecordsUseNever();
    void block();
    void updateStateFlags_data();
    void updateStateFlags();
    void expirePeriodPass();
    void expireStoredJourneys();
    void usageLogQueue();
    void statusTexts();
};

void TestDesfireV2Card::constants()
{
    QCOMPARE(Card::MyTemplate, QStringLiteral("VornDESv2"));
    QCOMPARE(Card::SupportedVersions, QList<int>{1});
}

void TestDesfireV2Card::missingKey_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    // Top-level, data, info, state and topup-log messages put a space after "missing", while the
    // pass, stored-journeys and usage-log messages below do not.
    const QString top = QStringLiteral("card missing '");
    const QString topSuffix = QStringLiteral("' field in top level");
    addMissingRows(QString(), {"uid", "type", "template", "data"}, top, topSuffix);
    addMissingRows(QStringLiteral("data"),
                   {"state", "info", "periodPass", "storedJourneys", "remainingJourneys", "balance",
                    "transactionCounter"},
                   top, topSuffix);
    addMissingRows(QStringLiteral("data/info"),
                   {"version", "issuerId", "passengerId", "passengerTypeExpiryDate", "expiryDate",
                    "issueTimestamp"},
                   top, QStringLiteral("' field in info"));
    addMissingRows(QStringLiteral("data/state"),
                   {"status", "statusDeviceId", "statusDeviceType", "passengerType", "cardType",
                    "statusTimestamp"},
                   top, QStringLiteral("' field in state"));
    // Missing cardType flags report "in state", not a message of their own.
    addMissingRows(QStringLiteral("data/state/cardType"),
                   {"personalized", "hasPeriodPass0", "hasPeriodPass1", "hasStoredJourneys", "hasEPurse"},
                   top, QStringLiteral("' field in state"));
    const QString tight = QStringLiteral("card missing'");
    const QStringList passKeys{"productId", "status", "days", "issueTimestamp", "activationTimestamp"};
    addMissingRows(QStringLiteral("data/periodPass/0"), passKeys, tight, QStringLiteral("' field in periodpass"));
    // Only activationTimestamp is checked for the second pass; the other pass keys are covered by
    // pass 0.
    addMissingRows(QStringLiteral("data/periodPass/1"), {"activationTimestamp"}, tight,
                   QStringLiteral("' field in periodpass"));
    // The stored-journeys keys are productId and status from the pass list, followed by journeys
    // and the two timestamps.
    addMissingRows(QStringLiteral("data/storedJourneys"), passKeys.mid(0, 2) + QStringList{"journeys",
                   "issueTimestamp", "activationTimestamp"},
                   tight, QStringLiteral("' field in stored journeys"));
    // Entry 1 of the fixture's two usage log entries is the one emptied key by key.
    addMissingRows(QStringLiteral("data/usageLog/1"),
                   {"balanceAfter", "balanceBefore", "deviceId", "deviceType", "fromStopId", "journeysAfter",
                    "journeysBefore", "productId", "productType", "routeExecutionId", "routeId", "toStopId",
                    "transactionCounter", "timestamp"},
                   tight, QStringLiteral("' field in usage log"));
    addMissingRows(QStringLiteral("data/topupLog/0"),
                   {"balanceBefore", "balanceAfter", "deviceId", "deviceType", "journeysAfter", "journeysBefore",
                    "productId", "productType", "transactionCounter", "timestamp"},
                   top, QStringLiteral("' field in topup log"));
    // Dropping the whole second pass while its flag stays set gives a message of its own rather
    // than a missing-field one.
    QTest::newRow("one pass for flag 1") << "data/periodPass/1" << "PeriodPass 1 missing";
}

void TestDesfireV2Card::missingKey()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    const QJsonObject document = removed(full(), path);
    // The card is built inside the lambda so its constructor's exception reaches thrownMessage;
    // the document is captured by reference.
    QCOMPARE(thrownMessage([&] { Card card(document); }), message);
}

void TestDesfireV2Card::malformedStructure_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("message");
    // A non-object data value reads as having no keys, and the first key reported missing is
    // "state", so state is checked before the other data keys.
    QTest::newRow("data not an object") << "data" << QJsonValue(5)
                                        << "card missing 'state' field in top level";
    // A null or numeric cardType is read like an empty object, so its first flag is reported.
    QTest::newRow("cardType null") << "data/state/cardType" << QJsonValue()
                                   << "card missing 'personalized' field in state";
    QTest::newRow("cardType a number") << "data/state/cardType" << QJsonValue(3)
                                       << "card missing 'personalized' field in state";
    // With the pass-0 flag set, both an empty array and a non-array value end with pass 0 reported
    // missing.
    QTest::newRow("no passes for flag 0") << "data/periodPass" << QJsonValue(QJsonArray())
                                          << "PeriodPass 0 missing";
    QTest::newRow("periodPass not an array") << "data/periodPass" << QJsonValue(QJsonObject())
                                             << "PeriodPass 0 missing";
    // A null second pass is reported by its first missing key rather than as "PeriodPass 1
    // missing", unlike the removed element in missingKey.
    QTest::newRow("pass 1 null") << "data/periodPass/1" << QJsonValue()
                                         << "card missing'productId' field in periodpass";
    QTest::newRow("pass element a number") << "data/periodPass/0" << QJsonValue(5)
                                           << "card missing'productId' field in periodpass";
    // A non-object usage entry reports balanceAfter, its first checked key.
    QTest::newRow("usage element a number") << "data/usageLog/0" << QJsonValue(5)
                                            << "card missing'balanceAfter' field in usage log";
}

void TestDesfireV2Card::malformedStructure()
{
    QFETCH(QString, path);
    QFETCH(QJsonValue, value);
    QFETCH(QString, message);
    const QJsonObject document = with(full(), path, value);
    QCOMPARE(thrownMessage([&] { Card card(document); }), message);
}

void TestDesfireV2Card::readsEveryField()
{
    Card card(full());
    QCOMPARE(card.getUid(), QStringLiteral("04A1B2C3D4E5F6"));
    QCOMPARE(card.getType(), 4);
    QCOMPARE(card.getTemplate(), QStringLiteral("VornDESv2"));
    QCOMPARE(card.getBalance(), 1250);
    QCOMPARE(card.getRemainingJourneys(), 6);
    QCOMPARE(card.getTransactionCounter(), 42);

    const VornDes_v2::Info info = card.getInfo();
    QCOMPARE(info.getVersion(), 1);
    QCOMPARE(info.getIssuerId(), 7);
    QCOMPARE(info.getPassengerId(), 4321);
    QCOMPARE(info.getPassengerTypeExpiryDate(), QDate(2030, 12, 31));
    QCOMPARE(info.getExpiryDate(), QDate(2031, 6, 30));
    QCOMPARE(info.getIssueTimestamp(), utc(2024, 3, 1, 10, 20, 30));
    QCOMPARE(info.getIssueTimestamp().timeSpec(), Qt::UTC);

    const VornDes_v2::State* state = card.getState();
    QCOMPARE(state->getStatus(), 0);
    QCOMPARE(state->getPassengerType(), 3);
    QCOMPARE(state->getStatusDeviceId(), 55);
    QCOMPARE(state->getStatusDeviceType(), 2);
    QVERIFY(state->getCardType().personalized);

    QCOMPARE(card.getPeriodPass0()->getPeriodPassNum(), 0);
    QCOMPARE(card.getPeriodPass0()->getDays(), 30);
    QCOMPARE(card.getPeriodPass0()->getActivationTimestamp(), utc(2024, 3, 2, 6, 0, 0));
    QCOMPARE(card.getPeriodPass1()->getPeriodPassNum(), 1);
    QCOMPARE(card.getPeriodPass1()->getStatus(), 16);
    QVERIFY(CardTime::isNever(card.getPeriodPass1()->getActivationTimestamp()));
    // periodPasses lists the present passes in slot order, here both slots.
    QCOMPARE(card.periodPasses(), (QList<VornDes_v2::PeriodPass*>{card.getPeriodPass0(), card.getPeriodPass1()}));
    // When the stored-journeys flag is set, both accessors return the same record.
    QCOMPARE(card.storedJourneys(), card.getStoredJourneys());
    QCOMPARE(card.getStoredJourneys()->getJourneys(), 10);

    const QVector<VornDes_v2::UsageLogEntry> log = card.getUsageLog();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.at(0).getRouteId(), 12);
    QCOMPARE(log.at(0).getExecutionRouteId(), 900);
    QCOMPARE(log.at(0).getFromStopId(), 17);
    QCOMPARE(log.at(0).getJourneysBefore(), 7);
    QCOMPARE(log.at(0).getJourneysAfter(), 6);
    QCOMPARE(log.at(0).getProductType(), 3);
    QCOMPARE(log.at(1).getTimestamp(), utc(2024, 3, 2, 7, 30, 0));
}

void TestDesfireV2Card::wrongTypesReadAsDefaults()
{
    // The wrong-types fixture holds values of the wrong JSON type or out of range. Reading must
    // not throw and gives 0, false or an invalid date instead.
    Card card(loadFixture(QStringLiteral("wrong-types.json")));
    QCOMPARE(card.getType(), 0);
    QCOMPARE(card.getTransactionCounter(), 0);
    const VornDes_v2::Info info = card.getInfo();
    QCOMPARE(info.getVersion(), 0);
    QCOMPARE(info.getIssuerId(), 0);
    QCOMPARE(info.getPassengerId(), 0);
    QVERIFY(!info.getPassengerTypeExpiryDate().isValid());
    QVERIFY(!info.getExpiryDate().isValid());
    QVERIFY(!info.getIssueTimestamp().isValid());
    const VornDes_v2::State* state = card.getState();
    QCOMPARE(state->getStatus(), 0);
    QCOMPARE(state->getStatusDeviceId(), 0); // does not fit 32 bits
    QCOMPARE(state->getStatusDeviceType(), 0);
    // A negative passenger type keeps its value rather than falling back to 0.
    QCOMPARE(state->getPassengerType(), -4);
    QVERIFY(!state->getStatusTimestamp().isValid()); // no "Z"
    const VornDes_v2::State::CardType flags = state->getCardType();
    QVERIFY(!flags.personalized);
    // Only hasPeriodPass0 reads true here, so pass 0 is still read from the fixture, and its
    // unreadable fields read as defaults.
    QVERIFY(flags.hasPeriodPass0);
    QVERIFY(!flags.hasPeriodPass1);
    QVERIFY(!flags.hasStoredJourneys);
    QCOMPARE(card.getPeriodPass0()->getDays(), 0);
    QVERIFY(!card.getPeriodPass0()->getIssueTimestamp().isValid());
    QVERIFY(!card.getPeriodPass0()->getActivationTimestamp().isValid()); // 30 February
    QVERIFY(card.getUsageLog().isEmpty());

    // Invalid values are written back as empty texts.
    const QJsonObject written = card.toJson();
    // Invalid dates are written as empty strings, matching the empty output of the stamp formatter
    // for invalid values.
    QCOMPARE(at(written, QStringLiteral("data/info/issueTimestamp")), QJsonValue(QString()));
    QCOMPARE(at(written, QStringLiteral("data/info/expiryDate")), QJsonValue(QString()));
    QCOMPARE(at(written, QStringLiteral("data/state/statusTimestamp")), QJsonValue(QString()));
}

void TestDesfireV2Card::productsGatedByFlags_data()
{
    QTest::addColumn<QJsonObject>("document");
    QTest::addColumn<int>("passes");
    QTest::addColumn<bool>("storedJourneys");
    QTest::addColumn<int>("balance");
    QTest::addColumn<int>("remainingJourneys");
    QTest::addColumn<QJsonValue>("writtenPasses");

    // no-products.json has every cardType flag cleared but still holds product values, so each row
    // below shows which values a single flag lets through.
    const QJsonObject bare = loadFixture(QStringLiteral("no-products.json"));
    // With no pass flag the written periodPass array is a single null.
    QTest::newRow("all flags clear") << bare << 0 << false << 0 << 0 << QJsonValue(QJsonArray{QJsonValue()});

    const QJsonObject pass = at(full(), QStringLiteral("data/periodPass/1")).toObject();
    // Two nested edits set the pass-1 flag and put a copy of the full fixture's second pass in
    // slot 1 behind a null slot 0.
    const QJsonObject onlySecond = with(with(bare, QStringLiteral("data/state/cardType/hasPeriodPass1"), true),
                                        QStringLiteral("data/periodPass"), QJsonArray{QJsonValue(), pass});
    QTest::newRow("only pass 1") << onlySecond << 1 << false << 0 << 0
                                 << QJsonValue(QJsonArray{QJsonValue(), pass});

    const QJsonObject purse = with(bare, QStringLiteral("data/state/cardType/hasEPurse"), true);
    // With the e-purse flag set, the fixture's balance of 700 is read; without it the balance
    // reads as 0.
    QTest::newRow("e-purse") << purse << 0 << false << 700 << 0 << QJsonValue(QJsonArray{QJsonValue()});

    const QJsonObject journeys = with(bare, QStringLiteral("data/state/cardType/hasStoredJourneys"), true);
    // With the stored-journeys flag set, the remaining journeys of 5 are read along with the
    // record.
    QTest::newRow("stored journeys") << journeys << 0 << true << 0 << 5 << QJsonValue(QJsonArray{QJsonValue()});
}

void TestDesfireV2Card::productsGatedByFlags()
{
    QFETCH(QJsonObject, document);
    QFETCH(int, passes);
    QFETCH(bool, storedJourneys);
    QFETCH(int, balance);
    QFETCH(int, remainingJourneys);
    QFETCH(QJsonValue, writtenPasses);

    Card card(document);
    QCOMPARE(card.periodPasses().size(), passes);
    QCOMPARE(card.storedJourneys() != nullptr, storedJourneys);
    QCOMPARE(card.getBalance(), balance);
    QCOMPARE(card.getRemainingJourneys(), remainingJourneys);

    const QJsonObject data = card.toJson().value(QStringLiteral("data")).toObject();
    QCOMPARE(data.value(QStringLiteral("periodPass")), writtenPasses);
    // The balance key is written only for a non-zero balance, and storedJourneys and
    // remainingJourneys only when the stored-journeys product is present.
    QCOMPARE(data.contains(QStringLiteral("balance")), balance != 0);
    QCOMPARE(data.contains(QStringLiteral("storedJourneys")), storedJourneys);
    QCOMPARE(data.contains(QStringLiteral("remainingJourneys")), storedJourneys);
    // With only slot 1 filled, the one listed pass is pass 1 rather than pass 0.
    if (passes == 1)
        QCOMPARE(card.periodPasses().first(), card.getPeriodPass1());
}

void TestDesfireV2Card::writeShape()
{
    const QJsonObject written = Card(full()).toJson();
    // QJsonObject keeps its keys sorted, so each expected list is alphabetical.
    QCOMPARE(written.keys(), (QStringList{"data", "template", "type", "uid"}));
    const QJsonObject data = written.value(QStringLiteral("data")).toObject();
    QCOMPARE(data.keys(), (QStringList{"balance", "info", "periodPass", "remainingJourneys", "state",
                                       "storedJourneys", "topupLog", "transactionCounter", "usageLog"}));
    // The top-up log is written as null and the usage log as an empty array, even though full.json
    // holds two usage entries, because only newly added entries are written.
    QVERIFY(data.value(QStringLiteral("topupLog")).isNull());
    QCOMPARE(data.value(QStringLiteral("usageLog")), QJsonValue(QJsonArray()));
    QCOMPARE(data.value(QStringLiteral("info")).toObject().keys(),
             (QStringList{"expiryDate", "issueTimestamp", "issuerId", "passengerId", "passengerTypeExpiryDate",
                          "version"}));
    QCOMPARE(data.value(QStringLiteral("state")).toObject().keys(),
             (QStringList{"cardType", "passengerType", "status", "statusDeviceId", "statusDeviceType",
                          "statusTimestamp"}));
    const QJsonObject pass = data.value(QStringLiteral("periodPass")).toArray().at(0).toObject();
    QCOMPARE(pass.keys(), (QStringList{"activationTimestamp", "days", "issueTimestamp", "productId", "status"}));
}

void TestDesfireV2Card::roundTripKeepsEveryWrittenField()
{
    const QJsonObject source = full();
    const QJsonObject written = Card(source).toJson();
    for (const char* key : {"uid", "type", "template"})
        QCOMPARE(written.value(QLatin1String(key)), source.value(QLatin1String(key)));
    const QJsonObject before = source.value(QStringLiteral("data")).toObject();
    const QJsonObject after = written.value(QStringLiteral("data")).toObject();
    for (const char* key : {"info", "state", "periodPass", "storedJourneys", "remainingJourneys", "balance",
                            "transactionCounter"})
        QCOMPARE(after.value(QLatin1String(key)), before.value(QLatin1String(key)));
    // Reading the written document gives the same document again.
    QCOMPARE(Card(written).toJson(), written);
}

void TestDesfireV2Card::emptyRecordsUseNever()
{
    // A default-constructed state is checked without any document, so its defaults come from the
    // record itself.
    const VornDes_v2::State state;
    QCOMPARE(state.getStatusTimestamp(), CardTime::never());
    const QJsonObject json = state.toJson();
    QCOMPARE(json.value(QStringLiteral("statusTimestamp")).toString(), QStringLiteral("1990-01-01T00:00:00Z"));
    for (const char* key : {"status", "statusDeviceId", "statusDeviceType", "passengerType"})
        QCOMPARE(json.value(QLatin1String(key)), QJsonValue(0));
    const QJsonObject flags = json.value(QStringLiteral("cardType")).toObject();
    // All five cardType flags are written, each as false.
    QCOMPARE(flags.size(), 5);
    for (auto it = flags.begin(); it != flags.end(); ++it)
        QCOMPARE(it.value(), QJsonValue(false));

    // A default record and a document's "never" are the same instant.
    const VornDes_v2::PeriodPass fresh;
    const VornDes_v2::PeriodPass read(with(at(full(), QStringLiteral("data/periodPass/0")).toObject(),
                                           QStringLiteral("activationTimestamp"),
                                           QStringLiteral("1990-01-01T00:00:00Z")));
    QCOMPARE(fresh.getActivationTimestamp(), read.getActivationTimestamp());
    // A default Info has the never date as its expiry date.
    QCOMPARE(VornDes_v2::Info().getExpiryDate(), QDate(1990, 1, 1));
    QCOMPARE(VornDes_v2::UsageLogEntry().toJson().value(QStringLiteral("timestamp")).toString(),
             QStringLiteral("1990-01-01T00:00:00Z"));
}

void TestDesfireV2Card::block()
{
    Card card(full());
    const VornDes_v2::State::CardType flagsBefore = card.getState()->getCardType();
    const QDateTime time = utc(2024, 5, 6, 7, 8, 9);
    // block takes status, device id, device type and time, in that order, and the written state
    // must show all four.
    card.block(2, 1234, 6, time);
    const QJsonObject state = at(card.toJson(), QStringLiteral("data/state")).toObject();
    QCOMPARE(state.value(QStringLiteral("status")), QJsonValue(2));
    QCOMPARE(state.value(QStringLiteral("statusDeviceId")), QJsonValue(1234));
    QCOMPARE(state.value(QStringLiteral("statusDeviceType")), QJsonValue(6));
    QCOMPARE(state.value(QStringLiteral("statusTimestamp")), QJsonValue(QStringLiteral("2024-05-06T07:08:09Z")));
    // Blocking leaves the cardType flags as they were read.
    QCOMPARE(state.value(QStringLiteral("cardType")),
             at(full(), QStringLiteral("data/state/cardType")));
    QCOMPARE(card.getState()->getCardType().hasEPurse, flagsBefore.hasEPurse);
}

void TestDesfireV2Card::updateStateFlags_data()
{
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("flag");
    QTest::newRow("slot 0") << 0 << "hasPeriodPass0";
    QTest::newRow("slot 1") << 1 << "hasPeriodPass1";
    QTest::newRow("slot 2") << 2 << "hasStoredJourneys";
    // Any slot other than 0 or 1, including 7 and -1, sets hasStoredJourneys.
    QTest::newRow("slot 7") << 7 << "hasStoredJourneys";
    QTest::newRow("slot -1") << -1 << "hasStoredJourneys";
}

void TestDesfireV2Card::updateStateFlags()
{
    QFETCH(int, slot);
    QFETCH(QString, flag);
    Card card(loadFixture(QStringLiteral("no-products.json")));
    card.updateStateFlags(slot, true);
    const QJsonObject flags = at(card.toJson(), QStringLiteral("data/state/cardType")).toObject();
    // Every flag is compared, so the loop also checks that the other four flags stay false as in
    // the fixture.
    for (auto it = flags.begin(); it != flags.end(); ++it)
        QCOMPARE(it.value().toBool(), it.key() == flag);
}

void TestDesfireV2Card::expirePeriodPass()
{
    // The second pass is removed and its flag cleared so the card holds only pass 0; a set flag
    // with no pass would throw.
    const QJsonObject document = with(removed(full(), QStringLiteral("data/periodPass/1")),
                                      QStringLiteral("data/state/cardType/hasPeriodPass1"), false);
    Card card(document);
    // Expiring returns true, clears the pass's flag and drops it from periodPasses.
    QVERIFY(card.setPeriodPassExpired(card.getPeriodPass0()));
    QVERIFY(!card.getState()->getCardType().hasPeriodPass0);
    QVERIFY(card.periodPasses().isEmpty());
    const QJsonObject data = card.toJson().value(QStringLiteral("data")).toObject();
    const QJsonArray passes = data.value(QStringLiteral("periodPass")).toArray();
    // The expired pass is still written, now with status 12, which is "EXPIRED" in the status map,
    // and its product id is kept.
    QCOMPARE(passes.size(), 1);
    QCOMPARE(passes.at(0).toObject().value(QStringLiteral("status")), QJsonValue(12));
    QCOMPARE(passes.at(0).toObject().value(QStringLiteral("productId")), QJsonValue(101));
    // A second expiry of the same pass and a null pass both return false.
    QVERIFY(!card.setPeriodPassExpired(card.getPeriodPass0()));
    QVERIFY(!card.setPeriodPassExpired(nullptr));
}

void TestDesfireV2Card::expireStoredJourneys()
{
    Card card(full());
    // storedJourneys() returns null afterwards, while getStoredJourneys() still returns the
    // record.
    QVERIFY(card.setStoredJourneysExpired(card.storedJourneys()));
    QCOMPARE(card.storedJourneys(), nullptr);
    const QJsonObject data = card.toJson().value(QStringLiteral("data")).toObject();
    // The written record carries status 12 ("EXPIRED") with its flag cleared, and the remaining
    // count of 6 is still written.
    QCOMPARE(at(data, QStringLiteral("storedJourneys/status")), QJsonValue(12));
    QCOMPARE(at(data, QStringLiteral("state/cardType/hasStoredJourneys")), QJsonValue(false));
    QCOMPARE(data.value(QStringLiteral("remainingJourneys")), QJsonValue(6));
    // The record reached through getStoredJourneys is already expired, so the call returns false,
    // as it does for null.
    QVERIFY(!card.setStoredJourneysExpired(card.getStoredJourneys()));
    QVERIFY(!card.setStoredJourneysExpired(nullptr));
}

void TestDesfireV2Card::usageLogQueue()
{
    Card card(full());
    VornDes_v2::UsageLogEntry first;
    first.setRouteId(77);
    first.setProductType(1);
    first.setTimeStamp(utc(2024, 6, 1, 12, 0, 0));
    VornDes_v2::UsageLogEntry second;
    second.setRouteId(78);
    card.addUsageLogEntry(first);
    card.addUsageLogEntry(second);
    // The entry was copied when added, so this change must not show in the written log.
    first.setRouteId(99); // the card keeps its own copy

    // The written usage log holds only the added entries, in the order they were added.
    const QJsonArray log = at(card.toJson(), QStringLiteral("data/usageLog")).toArray();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.at(0).toObject().value(QStringLiteral("routeId")), QJsonValue(77));
    QCOMPARE(log.at(0).toObject().value(QStringLiteral("timestamp")),
             QJsonValue(QStringLiteral("2024-06-01T12:00:00Z")));
    // Each written entry has 14 keys, the same keys whose absence is tested in missingKey.
    QCOMPARE(log.at(0).toObject().size(), 14);
    QCOMPARE(log.at(1).toObject().value(QStringLiteral("routeId")), QJsonValue(78));
    QCOMPARE(card.getUsageLog().size(), 2); // the log as read is unchanged
    // getUsageLog still returns the two entries read from the fixture, whose first route id is 12.
    QCOMPARE(card.getUsageLog().at(0).getRouteId(), 12);
}

void TestDesfireV2Card::statusTexts()
{
    QCOMPARE(VornDes_v2::PeriodPass::statusToString(15), QStringLiteral("ACTIVE"));
    QCOMPARE(VornDes_v2::StoredJourneys::statusToString(33), QStringLiteral("PENDING"));
    QCOMPARE(VornDes_v2::PeriodPass::statusToString(0), QStringLiteral("UNKNOWN"));
    // Codes outside the map, such as 0 or 14, give "UNKNOWN".
    QCOMPARE(VornDes_v2::PeriodPass::statusToString(14), QStringLiteral("UNKNOWN"));
    const QMap<QString, int> expected{
        {"EXPIRED", 12}, {"ACTIVE", 15}, {"PREALLOCATED", 16}, {"BLOCKED", 19}, {"PENDING", 33}};
    QCOMPARE(VornDes_v2::PeriodPass().getStatusAsMap(), expected);
    // Passes and stored journeys share one status map from name to code.
    QCOMPARE(VornDes_v2::StoredJourneys().getStatusAsMap(), expected);
}

QTEST_GUILESS_MAIN(TestDesfireV2Card)
#include "tst_desfirev2card.moc"
