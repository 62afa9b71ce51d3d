/*
 * Builds what the inspection tests share: card documents loaded from the card-format fixture
 * folders and reshaped by path edits, a card clock pinned for a scope, a recursive partial JSON
 * comparison, and back-office route and fare files written to disk. DatabaseEnvironment ties these
 * to a live broker. start creates the scripted service, then the client and its DBManager.
 * giveDevice and giveBackOffice both use that DBManager, so they work only after a successful
 * start. giveBackOffice calls initialize only once both cache files are on disk, then polls until
 * both caches show the expected entries.
 */
#pragma once

// Shared by the inspection tests: card documents from the card-format
// fixtures with edits, a fixed card clock, and a database-service client on a
// real broker whose device record and back-office caches can be given or
// left out.

#include "data/backoffice/cache/FareManager.h"
#include "data/backoffice/cache/RouteManager.h"
#include "dbservice/DBManager.h"
#include "media/cards/CardTime.h"
#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "support/FakeDatabaseService.h"
#include "support/MosquittoBroker.h"
#include "support/ServiceFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace inspectiontest {

// A settings file of the test's own in the folder, made before it is used.
inline bool useSettingsIn(const QTemporaryDir& dir)
{
    // dir.isValid is checked before the file is opened, so a folder that failed to create never
    // reaches useTemporarySettings. The file is created empty and closed at once, leaving its
    // contents to whatever writes settings next; either failure returns false before any switch is
    // made.
    QFile file(dir.filePath(QStringLiteral("vek.conf")));
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly))
        return false;
    file.close();
    return testsupport::useTemporarySettings(dir);
}

// A card-format fixture, e.g. card("desfire_v3", "full.json").
inline QJsonObject card(const QString& format, const QString& name)
{
    // The path starts from the compile-time VEK_TEST_SOURCE_DIR, so card("desfire_v3",
    // "full.json") opens media/cards/desfire_v3/fixtures/full.json two levels above it. A missing
    // fixture aborts the whole test run through qFatal rather than failing only one row.
    QFile file(QStringLiteral(VEK_TEST_SOURCE_DIR "/../../media/cards/") + format + QStringLiteral("/fixtures/")
               + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot open fixture %s", qPrintable(file.fileName()));
    // Text that does not parse, or that parses to an array, gives an empty object here, with no
    // error reported.
    return QJsonDocument::fromJson(file.readAll()).object();
}

namespace detail {
// Recursive step of edited: it takes the first path segment and returns a changed copy of node, so
// each level is rebuilt and put back into its parent. An Undefined value at the last segment
// deletes; otherwise the value is set there, or the walk goes on into the child. A node that is
// neither array nor object reads as an empty object through toObject, so missing keys along the
// path are created as objects. Example: data/usageLog/0/transType with 20 descends object, object,
// array element 0, then sets transType in that entry.
inline QJsonValue edit(const QJsonValue& node, QStringList path, const QJsonValue& value)
{
    const QString head = path.takeFirst();
    if (node.isArray()) {
        QJsonArray array = node.toArray();
        // An array segment is read with toInt, so a non-numeric segment reads as index 0; the
        // index is expected to name an element that already exists.
        const int index = head.toInt();
        if (value.isUndefined() && path.isEmpty())
            array.removeAt(index);
        else
            array[index] = path.isEmpty() ? value : edit(array.at(index), path, value);
        return array;
    }
    QJsonObject object = node.toObject();
    // For objects, removing an absent key leaves the object as it was, and insert replaces any
    // value already held under head.
    if (value.isUndefined() && path.isEmpty())
        object.remove(head);
    else
        object.insert(head, path.isEmpty() ? value : edit(object.value(head), path, value));
    return object;
}
} // namespace detail

// The document with each edit of `edits` (a JSON object of path -> value,
// e.g. {"data/state/status": 2, "data/usageLog": []}) applied; a value of
// the text "<remove>" removes the key.
inline QJsonObject edited(QJsonObject document, const QString& edits)
{
    // QJsonObject iterates its keys in sorted order, so edits are applied in that order, not in
    // the order they were written. Each edit sees the result of the earlier ones. An edits string
    // that is not a JSON object applies nothing.
    const QJsonObject changes = QJsonDocument::fromJson(edits.toUtf8()).object();
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        // JSON text cannot express Undefined, so the exact string "<remove>" is mapped to it here;
        // detail::edit then treats Undefined at the end of a path as deletion. Any other string,
        // even one that contains the marker, is stored as written.
        const QJsonValue value =
                it.value() == QJsonValue(QStringLiteral("<remove>")) ? QJsonValue(QJsonValue::Undefined) : it.value();
        // A key without '/' is a single top-level path; for example "error" with an object value
        // replaces the whole error member.
        document = detail::edit(document, it.key().split(QLatin1Char('/')), value).toObject();
    }
    return document;
}

// The card clock, fixed while it lives.
class FixedClock
{
public:
    // The moment is held in a function-local static that the lambda reads without capturing
    // anything. As a result, all FixedClock objects share one value: a second live instance
    // overwrites the moment of the first, and either destructor clears the clock for both.
    explicit FixedClock(const QDateTime& now)
    {
        moment() = now;
        CardTime::setClock([] { return moment(); });
    }
    // The destructor always sets the clock to nullptr; it does not restore any clock that was set
    // before this object.
    ~FixedClock() { CardTime::setClock(nullptr); }
    // Copying is deleted so that each setClock call is paired with exactly one clearing
    // destructor.
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

private:
    static QDateTime& moment()
    {
        static QDateTime value;
        return value;
    }
};

// Test timestamps go through the card layer's own parser, so utc("2024-03-10T09:00:00Z") gives the
// same instant the card code reads from that text.
inline QDateTime utc(const QString& text)
{
    return CardTime::parseStamp(text);
}

// Every key of `expected` (recursing into objects) equals the actual one.
inline bool matches(const QJsonObject& actual, const QJsonObject& expected, QString* mismatch)
{
    // Only the keys of expected are checked, and extra keys in actual are ignored. A key missing
    // from actual reads as Undefined, which equals no JSON value, so the check fails. When both
    // sides are objects the check recurses; an expected null or array must match exactly. The
    // first difference stops the walk and writes "key: got X expected Y" into mismatch, which must
    // then be non-null. Only the innermost key is named, not the full path.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QJsonValue got = actual.value(it.key());
        if (it.value().isObject() && got.isObject()) {
            if (!matches(got.toObject(), it.value().toObject(), mismatch))
                return false;
            continue;
        }
        // Each value is wrapped in a one-element array because QJsonDocument serialises only an
        // object or an array, never a bare scalar; a got of 4 therefore prints as [4].
        if (got != it.value()) {
            *mismatch = it.key() + QStringLiteral(": got ")
                    + QString::fromUtf8(QJsonDocument(QJsonArray{got}).toJson(QJsonDocument::Compact))
                    + QStringLiteral(" expected ")
                    + QString::fromUtf8(QJsonDocument(QJsonArray{it.value()}).toJson(QJsonDocument::Compact));
            return false;
        }
    }
    return true;
}

// The back office's names of the fixtures' routes, stops and products.
inline QJsonObject greek(const QString& el)
{
    // Both languages get the same text, so a lookup in either language returns the fixture name.
    return QJsonObject{{QStringLiteral("name"), QJsonObject{{QStringLiteral("el"), el}, {QStringLiteral("en"), el}}}};
}

// Holds one axis 12, linked by a single axis-stop to stop 44, plus four stops and one stop group 7
// that holds all four. Each fixture's boarding stop (44, 17, 88, 90) therefore resolves to a stop
// with a zone name. giveBackOffice waits until stop 44 has a group, which holds only once
// StopGroupStops is loaded as well.
inline QJsonObject routesFile()
{
    const auto axis = [](int id, const QString& name) {
        return QJsonObject{{"id", id}, {"name", name}, {"multiLanguageFieldsMap", greek(name)}, {"axisStopList", QJsonArray()}};
    };
    const auto stop = [](int id, const QString& name) {
        return QJsonObject{{"id", id}, {"name", name}, {"multiLanguageFieldsMap", greek(name)}};
    };
    QJsonObject root;
    root.insert("Axis", QJsonArray{axis(12, QStringLiteral("Γραμμή 12"))});
    root.insert("AxisStops", QJsonArray{QJsonObject{{"id", 1}, {"axisId", 12}, {"stopId", 44}, {"ordinal", 1}}});
    root.insert("Stops", QJsonArray{stop(44, QStringLiteral("Πλατεία")), stop(17, QStringLiteral("Λιμάνι")),
                                    stop(88, QStringLiteral("Σταθμός")), stop(90, QStringLiteral("Αγορά"))});
    root.insert("StopGroups", QJsonArray{QJsonObject{{"id", 7}, {"multiLanguageFieldsMap", greek(QStringLiteral("Ζώνη Α"))}}});
    root.insert("StopGroupStops", QJsonArray{QJsonObject{{"id", 1}, {"stopGroupId", 7}, {"stopId", 44}},
                                             QJsonObject{{"id", 2}, {"stopGroupId", 7}, {"stopId", 17}},
                                             QJsonObject{{"id", 3}, {"stopGroupId", 7}, {"stopId", 88}},
                                             QJsonObject{{"id", 4}, {"stopGroupId", 7}, {"stopId", 90}}});
    return root;
}

// Six fare products under the ids the fixtures and the edits use. Each code is FP followed by the
// id, so 302 becomes FP302.
inline QJsonObject faresFile()
{
    QJsonArray products;
    const QList<QPair<int, QString>> names{{301, QStringLiteral("Μηνιαία")},   {302, QStringLiteral("Δεκάδα")},
                                           {201, QStringLiteral("Διαδρομές")}, {101, QStringLiteral("Κάρτα 30")},
                                           {41, QStringLiteral("Πάσο 30")},    {52, QStringLiteral("Δέκα")}};
    for (const auto& name : names)
        products.append(QJsonObject{{"id", name.first}, {"code", QStringLiteral("FP%1").arg(name.first)},
                                    {"multiLanguageFieldsMap", greek(name.second)}});
    return QJsonObject{{"FareProducts", products}};
}

// A database-service client on a real broker with a scripted service.
class DatabaseEnvironment
{
public:
    // Upper bound in milliseconds for giveBackOffice's wait on the two caches.
    static constexpr int WaitMs = 15000;

    // The settings file must already be in place (useTemporarySettings).
    bool start(const testsupport::MosquittoBroker& broker)
    {
        // The order is the fake service, then the client and DBManager, then the connection. If
        // the service fails to start, the method returns false while m_client and m_db are still
        // null, so db() must not be called after a false start.
        m_service = std::make_unique<testsupport::FakeDatabaseService>();
        if (!m_service->start(broker))
            return false;
        m_client = std::make_unique<manager::MqttClient>();
        m_client->setClientId(QStringLiteral("vek-inspection-test"));
        // DBManager gets the raw client pointer. m_db is declared after m_client, so it is
        // destroyed first and never outlives the client.
        m_db = std::make_unique<DBManager>(m_client.get());
        return testsupport::connectClient(*m_client, broker);
    }

    DBManager& db() { return *m_db; }
    testsupport::FakeDatabaseService& service() { return *m_service; }

    // Publishes a status with the device record until the client holds it.
    bool giveDevice(const QJsonObject& device)
    {
        // The spy exists before the first publish, so a change signal from any attempt is caught.
        // Each round republishes and waits up to 300 ms, and isEmpty also accepts a signal that
        // arrived outside wait. Fifty rounds of 300 ms give about 15 s in all.
        QSignalSpy changed(m_db.get(), &DBManager::onDeviceChanged);
        for (int attempt = 0; attempt < 50; ++attempt) {
            m_service->publishStatus(true, 1, device);
            if (changed.wait(300) || !changed.isEmpty())
                return true;
        }
        return false;
    }

    // Sets up the back office from cache files in `root` (no synchronisation)
    // and waits until both caches have loaded them.
    bool giveBackOffice(const QString& root)
    {
        // The tulvan settings enable the back office with a URL whose .invalid host never
        // resolves, set every sync interval to 0 and store data under root. The caches are meant
        // to load from the files written below.
        Configuration configuration;
        const QString url = QStringLiteral("https://backoffice.invalid/api");
        configuration.setMultipleSettings({{"tulvan/enabled", true},
                                           {"tulvan/url", url},
                                           {"tulvan/storagePath", root},
                                           {"tulvan/routeDataSyncMin", 0},
                                           {"tulvan/fareDataSyncMin", 0},
                                           {"tulvan/actionListSyncMin", 0},
                                           {"tulvan/deviceParamSyncMin", 0},
                                           {"tulvan/dbCleanupMins", 0}});
        // The files go into root/backoffice_invalid/api, which is the host and path of the URL set
        // above, with the dot replaced by an underscore.
        const QString folder = QDir(root).filePath(QStringLiteral("backoffice_invalid/api"));
        QDir().mkpath(folder);
        if (!write(QDir(folder).filePath("routes.json"), routesFile())
            || !write(QDir(folder).filePath("fares.json"), faresFile()))
            return false;
        // initialize runs only after both files exist, so the first load can already find them.
        m_db->initialize();
        QElapsedTimer timer;
        timer.start();
        // Polls every 50 ms for up to WaitMs until both caches are present, stop 44 is found with
        // a stop group, and fare product 302 is found. If any of these is still missing when time
        // runs out, the result is false.
        while (timer.elapsed() < WaitMs) {
            const auto routes = m_db->routeData();
            const auto fares = m_db->fareData();
            if (routes && fares && routes->findStop(44) && routes->findStop(44)->stopGroup()
                && fares->findFareProduct(302))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

private:
    // Returns true only when the file opened and at least one byte was written; the QFile closes
    // when it goes out of scope.
    static bool write(const QString& path, const QJsonObject& object)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(object).toJson()) > 0;
    }

    std::unique_ptr<testsupport::FakeDatabaseService> m_service;
    std::unique_ptr<manager::MqttClient> m_client;
    std::unique_ptr<DBManager> m_db;
};

} // namespace inspectiontest
