// vek and the operator's back office over HTTPS: what a synchronisation
// brings lands in vek's files and serves the next card; with the back office
// gone, cards are still validated on what those files hold, and the reports
// of the actions carried out meanwhile wait and go out once it is back, each
// accepted exactly once. The passenger-information media configuration the
// back office assigns reaches the media service and is kept in step with
// what that service reports.
#include "../BackOfficeChecks.h"

using namespace scenario;
using testsupport::FakeBackOffice;

namespace {

const QString Token = QStringLiteral("abt-0001"); // the fixture card's account

// The card as the reader was asked to write it last.
QJsonObject writtenData(FakeCardReader& reader)
{
    return reader.lastRequest(FakeCardReader::Write).json().value(QStringLiteral("data")).toObject();
}

// The fixture card has a free third slot: a remote pass goes there.
bool holdsRemotePass(const QJsonObject& data, int actionId)
{
    bool logged = false;
    for (const QJsonValue& entry : data.value(QStringLiteral("topupLog")).toArray())
        logged |= entry.toObject().value(QStringLiteral("actionId")).toInt() == actionId;
    return logged && data.value(QStringLiteral("product2")).toObject().value(QStringLiteral("productId")).toInt() == 72;
}

} // namespace

class TestScenarioBackOffice : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void syncLandsInFilesAndServesCards();
    void twoActionsInOneTapBothReported();
    void backOfficeGoneThenBack();
    void pisMediaConfiguration();

private:
    // vek up and online with the back office's data synchronised and saved.
    bool startSynced();
    // One card tap with a waiting remote action, written once.
    bool tapForAction(const QString& uid);
    QString folder() const { return bo->folderOf(f->vek); }

    std::unique_ptr<Fixture> f;
    std::unique_ptr<FakeBackOffice> bo;
};

void TestScenarioBackOffice::init()
{
    f.reset(new Fixture);
    bo.reset(new FakeBackOffice);
    QVERIFY(f->setUp());
    QVERIFY(bo->start());
    QVERIFY(bo->configure(f->vek));
}

void TestScenarioBackOffice::cleanup()
{
    f->dumpOnFailure();
    f.reset();
    bo.reset();
}

bool TestScenarioBackOffice::startSynced()
{
    if (!f->startVek() || !f->bringOnline())
        return false;
    const QString dir = folder();
    return QTest::qWaitFor(
        [&] {
            return storedGeneration(dir, QStringLiteral("routesLastSyncDate")) > 0
                   && storedGeneration(dir, QStringLiteral("faresLastSyncDate")) > 0
                   && QFileInfo::exists(QDir(dir).filePath(QStringLiteral("action-list.json")))
                   && !readJsonFile(QDir(dir).filePath(QStringLiteral("action-list.json"))).array().isEmpty();
        },
        Patience);
}

bool TestScenarioBackOffice::tapForAction(const QString& uid)
{
    const int writes = f->reader->count(FakeCardReader::Write);
    return f->tap(desfireCard(uid)) && f->reader->waitForRequests(FakeCardReader::Write, writes + 1, Patience);
}

void TestScenarioBackOffice::syncLandsInFilesAndServesCards()
{
    const QString uid = QStringLiteral("04AC0000000001");
    bo->setActions(QJsonArray{FakeBackOffice::action(901, uid, Token, 6)});
    QVERIFY(startSynced());

    // Every conversation went over TLS with the device's key.
    const QList<testsupport::RecordedRequest> requests = bo->server().requests();
    QVERIFY(!requests.isEmpty());
    for (const testsupport::RecordedRequest& request : requests)
        QCOMPARE(request.header("x-api-key"), FakeBackOffice::apiKey().toLatin1());
    QCOMPARE(bo->server().failedHandshakes(), 0);
    QVERIFY(bo->syncCount(FakeBackOffice::Sync::DeviceParams) >= 1);

    // The answers are in the files, each dated with its own answer's date.
    const QString dir = folder();
    const QJsonObject routes = readJsonFile(QDir(dir).filePath(QStringLiteral("routes.json"))).object();
    const QJsonObject served = FakeBackOffice::routeData(30);
    for (const QString& key : served.keys())
        QCOMPARE(routes.value(key).toArray().size(), served.value(key).toArray().size());
    const QJsonDocument fares = readJsonFile(QDir(dir).filePath(QStringLiteral("fares.json")));
    QStringList codes;
    for (const QJsonValue& product : fares.object().value(QStringLiteral("FareProducts")).toArray())
        codes << product.toObject().value(QStringLiteral("code")).toString();
    QVERIFY2(codes.contains(QStringLiteral("PASS_7D")), qPrintable(codes.join(',')));
    QString why;
    QVERIFY2(backOfficeFilesSound(dir, &why), qPrintable(why));
    QCOMPARE(savedGeneration(QJsonDocument(routes), QStringLiteral("Axis"), QStringLiteral("userIdentifier")),
             storedGeneration(dir, QStringLiteral("routesLastSyncDate")));
    QCOMPARE(savedGeneration(fares, QStringLiteral("TicketMaterials"), QStringLiteral("code")),
             storedGeneration(dir, QStringLiteral("faresLastSyncDate")));
    const QJsonArray actions = readJsonFile(QDir(dir).filePath(QStringLiteral("action-list.json"))).array();
    QCOMPARE(actions.size(), 1);
    QCOMPARE(actions.at(0).toObject().value(QStringLiteral("id")).toInt(), 901);

    // The card of the action gets the pass the back office sold, made from
    // the synchronised fare product.
    const int tapLog = f->vek.log().size();
    QVERIFY(tapForAction(uid));
    QVERIFY2(holdsRemotePass(writtenData(*f->reader), 901), compact(writtenData(*f->reader)).constData());
    QCOMPARE(writtenData(*f->reader).value(QStringLiteral("actionCounter")).toInt(), 6);

    // Its report reaches the back office once, and the store says so.
    QTRY_COMPARE_WITH_TIMEOUT(bo->accepted().size(), 1, Patience);
    const FakeBackOffice::Report report = bo->reports().first();
    QCOMPARE(report.body.value(QStringLiteral("smartCardUuid")).toString(), uid);
    QCOMPARE(report.body.value(QStringLiteral("accountToken")).toString(), Token);
    QCOMPARE(report.body.value(QStringLiteral("deviceUuid")).toString(), f->vek.serial());
    QTRY_COMPARE_WITH_TIMEOUT(actionRows(dir).value(uid + QStringLiteral("#6")), 200, Patience);
    QTest::qWait(2000);
    QCOMPARE(bo->reports().size(), 1);
    QCOMPARE(bo->accepted().value(report.key), 1);

    // The card again, as it was written: its action is done, so nothing is
    // carried out or reported again.
    QJsonObject again = f->reader->lastRequest(FakeCardReader::Write).json();
    again.insert(QStringLiteral("uid"), uid);
    again.insert(QStringLiteral("type"), desfireCard(uid).value(QStringLiteral("type")));
    const int writes = f->reader->count(FakeCardReader::Write);
    const int verdicts = f->observer->received(RfidScanned).size();
    QVERIFY(f->reader->publishCardRemoved(uid));
    // The verdict's screens end before the next card: the UI's result screen
    // runs out, and the passenger LCD is back on its idle screen.
    QVERIFY(f->vek.logged(QStringLiteral("[vek] Reached timeout, returning to idle"), Patience, tapLog));
    const int verdictShown =
        f->vek.log().indexOf(QStringLiteral("[PassengerScreen] Displaying VALIDATION screen"), tapLog);
    QVERIFY(verdictShown >= 0);
    QVERIFY(f->vek.logged(QStringLiteral("[PassengerScreen] Displaying IDLE screen"), Patience, verdictShown));
    QVERIFY(f->tap(again));
    QTRY_COMPARE_WITH_TIMEOUT(f->observer->received(RfidScanned).size(), verdicts + 1, Patience);
    QTest::qWait(2000);
    if (f->reader->count(FakeCardReader::Write) > writes)
        QCOMPARE(writtenData(*f->reader).value(QStringLiteral("actionCounter")).toInt(), 6);
    QCOMPARE(bo->reports().size(), 1);
    QVERIFY(f->vek.stop());
    QVERIFY2(backOfficeFilesSound(dir, &why), qPrintable(why));
}

void TestScenarioBackOffice::twoActionsInOneTapBothReported()
{
    // Two actions wait for one card: both are carried out by one write, and
    // the back office hears of each (else it would wait for ever for the
    // one it was not told about, which the card will never take again).
    const QString uid = QStringLiteral("04AC0000000021");
    bo->setActions(QJsonArray{FakeBackOffice::action(921, uid, Token, 6),
                              FakeBackOffice::action(922, uid, Token, 7, QStringLiteral("STORED_JOURNEYS_TOP_UP"),
                                                     QStringLiteral("SJ10"))});
    QVERIFY(startSynced());
    QVERIFY(tapForAction(uid));
    const QJsonObject data = writtenData(*f->reader);
    QCOMPARE(data.value(QStringLiteral("actionCounter")).toInt(), 7);
    QVERIFY2(holdsRemotePass(data, 921), compact(data).constData());

    QTRY_COMPARE_WITH_TIMEOUT(bo->accepted().size(), 2, Patience);
    QTRY_COMPARE_WITH_TIMEOUT(actionRows(folder()).values(), (QList<int>{200, 200}), Patience);
    QSet<int> counters;
    for (const FakeBackOffice::Report& report : bo->reports())
        counters << report.body.value(QStringLiteral("counter")).toInt();
    QCOMPARE(counters, (QSet<int>{6, 7}));
    QTest::qWait(2000);
    QCOMPARE(bo->reports().size(), 2);
    QVERIFY(f->vek.stop());
}

void TestScenarioBackOffice::backOfficeGoneThenBack()
{
    const QStringList uids{QStringLiteral("04AC0000000011"), QStringLiteral("04AC0000000012")};
    bo->setActions(QJsonArray{FakeBackOffice::action(911, uids.at(0), Token, 6),
                              FakeBackOffice::action(912, uids.at(1), Token, 6)});
    QVERIFY(startSynced());
    const QString dir = folder();

    // The back office goes away (connections refused), and vek starts again
    // meanwhile: all it knows comes from its files.
    bo->goAway();
    QVERIFY(f->vek.stop());
    f->observer->clear();
    const int logFrom = f->vek.log().size();
    QVERIFY(f->vek.restart());
    QVERIFY(f->bringOnline());
    // The action list is read from its file a few seconds after the start.
    QVERIFY(f->vek.logged(QStringLiteral("[tulvan::ActionListManager] Loading completed in"), Patience, logFrom));
    for (const QString& uid : uids) {
        QVERIFY(tapForAction(uid));
        QVERIFY2(holdsRemotePass(writtenData(*f->reader), uid == uids.at(0) ? 911 : 912),
                 compact(writtenData(*f->reader)).constData());
    }
    // Both reports are stored, neither delivered.
    QTRY_COMPARE_WITH_TIMEOUT(actionRows(dir).size(), 2, Patience);
    QVERIFY(f->vek.logged(QStringLiteral("ERROR: Action Record response timeout"), Patience));
    for (int status : actionRows(dir))
        QVERIFY(status != 200);
    QCOMPARE(bo->reports().size(), 0);

    // Back: each report is sent again on its schedule (a minute after its
    // failure, at the next check) and accepted once.
    QVERIFY(bo->comeBack());
    QTRY_COMPARE_WITH_TIMEOUT(bo->accepted().size(), 2, 4 * 60000);
    QTRY_COMPARE_WITH_TIMEOUT(actionRows(dir).values(), (QList<int>{200, 200}), Patience);
    QTest::qWait(2000);
    for (const QString& uid : uids) {
        int received = 0;
        for (const FakeBackOffice::Report& report : bo->reports())
            received += report.body.value(QStringLiteral("smartCardUuid")).toString() == uid;
        QCOMPARE(received, 1);
    }
    for (int count : bo->accepted())
        QCOMPARE(count, 1);

    QVERIFY(f->vek.stop());
    QString why;
    QVERIFY2(backOfficeFilesSound(dir, &why), qPrintable(why));
}

void TestScenarioBackOffice::pisMediaConfiguration()
{
    const QString key = QStringLiteral("PIS_MEDIA_CONFIG");
    const QString setTopic = QStringLiteral("vorn/pisman/config/set");
    const QString reportLine = QStringLiteral("[vek] PIS Media Configuration received from PIS Display");
    const QJsonObject first{{"ftpServer", ""}, {"pollIntervalMin", 5}, {"timeoutMsec", 3000}};
    const QJsonObject second{{"ftpServer", "ftp://media.example"}, {"pollIntervalMin", 10}, {"timeoutMsec", 2000}};
    const QJsonObject cleared{{"ftpServer", ""}, {"pollIntervalMin", -1}, {"timeoutMsec", -1}};
    const QJsonObject marker{{"end of life", true}};
    const auto text = [](const QJsonObject& object) { return QString::fromUtf8(compact(object)); };
    const auto params = [](const QJsonArray& values, const QJsonArray& deleted = QJsonArray()) {
        QJsonObject answer{{"DeviceTypeKeyValues", values}};
        if (!deleted.isEmpty())
            answer.insert(QStringLiteral("DeletedEntities"), deleted);
        return answer;
    };

    // Each life of vek starts with a device-parameter synchronisation (the
    // line vek logs once it is applied); then the media service reports its
    // own configuration, once or more. What vek sends the service in that
    // life, in order, and the lines it logs.
    struct Life {
        QJsonObject deviceParams;
        QString applied;
        QList<QJsonObject> reported;
        QList<QJsonObject> sent;
        QStringList lines;
    };
    const QString received = QStringLiteral("[vek] New PIS Media configuration received from Tulvan");
    const QString matches = QStringLiteral("[vek] PIS stored configuration matches current configuration. Skipping.");
    const QList<Life> lives{
        // A new parameter is sent; another key changes nothing. The service
        // reporting the stored configuration is left alone; reporting
        // another one gets the stored one back.
        {params({FakeBackOffice::deviceParam(501, key, text(first)),
                 FakeBackOffice::deviceParam(502, QStringLiteral("OTHER_PARAM"), text(second))}),
         received, {first, second}, {first, first}, {matches}},
        // A changed value is sent.
        {params({FakeBackOffice::deviceParam(501, key, text(second))}), received, {second}, {second}, {matches}},
        // A value that is not JSON is sent neither when it comes nor when
        // the service reports its own.
        {params({FakeBackOffice::deviceParam(501, key, QStringLiteral("{ftpServer"))}),
         QStringLiteral("[vek] ERROR: Received configuration is not valid JSON : {ftpServer"), {first}, {},
         {QStringLiteral("[vek] ERROR: Stored PIS configuration is not valid JSON : {ftpServer")}},
        // Taken away: the service's configuration is cleared, and cleared
        // again when it reports one.
        {params({}, {FakeBackOffice::deletedDeviceParam(501)}),
         QStringLiteral("[vek] PIS Media configuration removed from Tulvan"), {second}, {cleared, cleared},
         {QStringLiteral("[vek] PIS Media configuration not stored in local database")}},
    };

    FakePeer pis(QStringLiteral("fake-pisman"));
    QVERIFY(pis.connectTo(f->device));
    QVERIFY(pis.subscribe(setTopic));
    // The answer comes a while after the start, when vek is on its device
    // broker: a configuration sent before that would be lost (the service
    // would get it with its next report of its own).
    bo->setSyncDelayMs(1500);
    const QByteArray subscribed = ("vek-" + f->vek.serial() + " 0 vorn/pisman/config").toUtf8();
    bool started = false;
    for (const Life& life : lives) {
        bo->setDeviceParams(life.deviceParams);
        const int from = f->vek.log().size();
        const int subscriptions = f->device.log().count(subscribed);
        pis.clear();
        QVERIFY(started ? f->vek.restart() : f->startVek());
        started = true;
        QTRY_VERIFY_WITH_TIMEOUT(f->device.log().count(subscribed) > subscriptions, Patience);
        QVERIFY2(f->vek.logged(life.applied, Patience, from), qPrintable(life.applied));
        for (const QJsonObject& reported : life.reported) {
            const int reports = f->vek.log().mid(from).count(reportLine);
            QVERIFY(pis.publishJson(QStringLiteral("vorn/pisman/config"), QJsonObject{{"update-media", reported}}));
            QTRY_VERIFY_WITH_TIMEOUT(f->vek.log().mid(from).count(reportLine) > reports, Patience);
        }
        for (const QString& line : life.lines)
            QVERIFY2(f->vek.logged(line, Patience, from), qPrintable(line));
        QVERIFY(pis.waitFor(setTopic, life.sent.size(), Patience));
        // Stopped, and a marker of the test's own behind whatever it sent.
        QVERIFY(f->vek.stop());
        QVERIFY(pis.publishJson(setTopic, marker));
        QVERIFY(pis.waitFor(setTopic, life.sent.size() + 1, Patience));
        QList<QJsonObject> sent;
        for (const FakePeer::Message& message : pis.received(setTopic)) {
            if (message.json() == marker)
                break;
            sent << message.json().value(QStringLiteral("update-media")).toObject();
        }
        QCOMPARE(sent, life.sent);
    }
}

QTEST_GUILESS_MAIN(TestScenarioBackOffice)
#include "tst_scenario_backoffice.moc"
