// The device state's published form and its comparison: a change the form
// shows must count as a change, and a change it does not show must not,
// or the state topic misses news or repeats itself.
#include "app/VEKPrivate.h"

#include <QtTest>

#include <functional>

namespace {

using State = VEKPrivate::State;

// One change to a State. field names both the data row and the JSON key that is read when
// published is true; published says whether toJson is expected to show the change.
struct Edit {
    const char* field;
    bool published;
    std::function<void(State&)> apply;
};

// Eighteen edits: thirteen published flags and values, and five that the form must ignore. Each
// one flips or replaces its field relative to online(), so every edit really changes the state;
// screenId goes from the checked 0 to 7.
const Edit Edits[] = {
    {"screenId", true, [](State& s) { s.screenId = 7; }},
    {"init", true, [](State& s) { s.init = !s.init; }},
    {"hasLocal", true, [](State& s) { s.hasLocal = !s.hasLocal; }},
    {"hasObu", true, [](State& s) { s.hasObu = !s.hasObu; }},
    {"hasUi", true, [](State& s) { s.hasUi = !s.hasUi; }},
    {"hasQr", true, [](State& s) { s.hasQr = !s.hasQr; }},
    {"hasRfid", true, [](State& s) { s.hasRfid = !s.hasRfid; }},
    {"hasRoute", true, [](State& s) { s.hasRoute = !s.hasRoute; }},
    {"doorsOpen", true, [](State& s) { s.doorsOpen = !s.doorsOpen; }},
    {"hasUser", true, [](State& s) { s.hasUser = !s.hasUser; }},
    {"ignition", true, [](State& s) { s.ignition = !s.ignition; }},
    {"hasEmv", true, [](State& s) { s.hasEmv = !s.hasEmv; }},
    {"hasNtp", true, [](State& s) { s.hasNtp = !s.hasNtp; }},
    {"announcements", false, [](State& s) { s.announcements = !s.announcements; }},
    {"rfidEnabled", false, [](State& s) { s.rfidEnabled = !s.rfidEnabled; }},
    {"barcodeEnabled", false, [](State& s) { s.barcodeEnabled = !s.barcodeEnabled; }},
    {"route", false, [](State& s) { s.route = std::make_shared<tulvan::Route>(); }},
    {"progress", false, [](State& s) { s.progress = std::make_shared<tulvan::RouteProgress>(); }},
};

// Past the start-up, every link up: "online" with no reason.
State online()
{
    // Fields not set here keep the State defaults, which the test below expects to give screenId
    // 0.
    State state;
    state.init = false;
    state.hasLocal = state.hasObu = state.hasUi = state.hasQr = state.hasRfid = true;
    state.hasRoute = state.hasNtp = true;
    return state;
}

} // namespace

class TestVekStateForm : public QObject
{
    Q_OBJECT
private slots:
    void formHoldsThePeersKeys();
    void changeCountsOnlyWhenPublished_data();
    void changeCountsOnlyWhenPublished();
};

void TestVekStateForm::formHoldsThePeersKeys()
{
    // QJsonObject::keys() comes back sorted, which is why the expected list is sorted before the
    // comparison: thirteen published fields plus verdict and reason.
    const QJsonObject form = online().toJson();
    QStringList expected{"screenId", "init",     "hasLocal", "hasObu",   "hasUi",
                         "hasQr",    "hasRfid",  "hasRoute", "doorsOpen", "hasUser",
                         "ignition", "hasEmv",   "hasNtp",   "verdict",  "reason"};
    expected.sort();
    QCOMPARE(form.keys(), expected);
    QCOMPARE(form.value("screenId"), QJsonValue(0));
    QCOMPARE(form.value("verdict"), QJsonValue("online"));
    QCOMPARE(form.value("reason"), QJsonValue(QJsonValue::Null));
}

void TestVekStateForm::changeCountsOnlyWhenPublished_data()
{
    QTest::addColumn<int>("edit");
    // The sizeof ratio gives the table's 18 entries, and each entry's field name becomes its row
    // name in the test output.
    for (int i = 0; i < int(sizeof Edits / sizeof Edits[0]); ++i)
        QTest::newRow(Edits[i].field) << i;
}

void TestVekStateForm::changeCountsOnlyWhenPublished()
{
    QFETCH(int, edit);
    // Both states start from online(), so the only difference between them is the one edit being
    // tested.
    const Edit& change = Edits[edit];
    const State before = online();
    State after = before;
    change.apply(after);

    const QJsonObject formBefore = before.toJson();
    const QJsonObject formAfter = after.toJson();
    // A published edit must make the states unequal and change its own key in the form. An
    // unpublished one must leave operator== reporting equal and the whole form unchanged, so a
    // swapped route pointer counts as no change.
    if (change.published) {
        QVERIFY(after != before);
        QVERIFY(formAfter.value(change.field) != formBefore.value(change.field));
    } else {
        QVERIFY(after == before);
        QCOMPARE(formAfter, formBefore);
    }
}

// No application object is created: the test only builds states and JSON and needs no event loop.
QTEST_APPLESS_MAIN(TestVekStateForm)
#include "tst_vek_state_form.moc"
