#pragma once

// What the card validator tests share: a captured log, a fixed clock, card
// documents changed by path, and a real database-service client on a real
// broker, with back-office route, fare and action-list files and a scripted
// database service answering the blacklist.
#include "data/backoffice/actions/ActionListManager.h"
#include "data/backoffice/cache/FareManager.h"
#include "data/backoffice/cache/RouteManager.h"
#include "data/obu/Route.h"
#include "dbservice/BackOfficeFolder.h"
#include "dbservice/DBManager.h"
#include "media/ValidatorResult.h"
#include "media/cards/CardTime.h"
#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "support/FakeDatabaseService.h"
#include "support/MosquittoBroker.h"
#include "support/ServiceFixture.h"
#include "validation/TicketDb.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace validatortest {

// --- clock ---------------------------------------------------------------

inline QDateTime& currentTime()
{
    static QDateTime now;
    return now;
}

inline QDateTime fixedNow()
{
    return currentTime();
}

inline QDateTime utc(const char* text)
{
    QDateTime time = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    time.setTimeSpec(Qt::UTC);
    return time;
}

// Every validation happens at this moment (CardTime's clock).
inline void setNow(const char* text)
{
    currentTime() = utc(text);
}

// --- log capture ---------------------------------------------------------

struct LogCapture
{
    QMutex mutex;
    QStringList lines; // "I <text>", "W <text>", "C <text>", ...
    QtMessageHandler previous = nullptr;
};

inline LogCapture& logCapture()
{
    static LogCapture capture;
    return capture;
}

inline void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogCapture& log = logCapture();
    {
        QMutexLocker lock(&log.mutex);
        static const char* const levels[] = {"D", "W", "C", "F", "I"};
        log.lines << QString::fromLatin1(levels[type]) + QLatin1Char(' ') + message;
    }
    if (qEnvironmentVariableIsSet("VEK_TEST_VERBOSE") && log.previous)
        log.previous(type, context, message);
}

inline void installLogCapture()
{
    logCapture().previous = qInstallMessageHandler(captureMessage);
}

inline void removeLogCapture()
{
    qInstallMessageHandler(logCapture().previous);
}

inline void clearLog()
{
    QMutexLocker lock(&logCapture().mutex);
    logCapture().lines.clear();
}

inline int loggedCount(const QString& line)
{
    QMutexLocker lock(&logCapture().mutex);
    return logCapture().lines.count(line);
}

inline bool logged(const QString& line)
{
    return loggedCount(line) > 0;
}

// --- documents -----------------------------------------------------------

inline QJsonObject loadJsonFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(path));
    return QJsonDocument::fromJson(file.readAll()).object();
}

inline void setPath(QJsonObject& object, const QStringList& path, const QJsonValue& value)
{
    if (path.size() == 1) {
        object.insert(path.first(), value);
        return;
    }
    QJsonObject child = object.value(path.first()).toObject();
    setPath(child, path.mid(1), value);
    object.insert(path.first(), child);
}

// The document with changes: {"data/product0/status", 12}, ... A text value
// that reads as a JSON object, array or null is taken as that JSON.
inline QJsonObject withChanges(QJsonObject document, const QVariantMap& changes)
{
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        QJsonValue value = QJsonValue::fromVariant(it.value());
        if (it.value().type() == QVariant::String) {
            const QByteArray text = it.value().toString().toUtf8();
            if (text.startsWith('{') || text.startsWith('[') || text == "null") {
                QJsonParseError error;
                const QJsonDocument parsed = QJsonDocument::fromJson("[" + text + "]", &error);
                if (error.error == QJsonParseError::NoError)
                    value = parsed.array().at(0);
            }
        }
        setPath(document, it.key().split(QLatin1Char('/')), value);
    }
    return document;
}

// The card fixture of the test's own folder, with changes (see withChanges).
inline QJsonObject cardDocument(const QVariantMap& changes = QVariantMap())
{
    return withChanges(loadJsonFile(QStringLiteral(VEK_TEST_SOURCE_DIR "/fixtures/card.json")), changes);
}

inline QString compact(const QJsonValue& value)
{
    return QString::fromUtf8(QJsonDocument(value.isArray() ? QJsonDocument(value.toArray())
                                                           : QJsonDocument(value.toObject()))
                                     .toJson(QJsonDocument::Compact));
}

// --- database service and back office ------------------------------------

// Route, fares and action list: the back office's files and the OBU's route
// of the card validator tests (line 7; zones A 10, B 20, C 30; the bus at
// stop 3 in zone B; device 4401, vehicle "77").
class ValidationBench
{
public:
    // The back office's files ("routes.json", "fares.json",
    // "action-list.json") may be changed before they are loaded.
    using FilesHook = std::function<void(const QString& name, QJsonObject& content)>;

    static QString fixturePath(const QString& name)
    {
        return QStringLiteral(VEK_VALIDATION_FIXTURES "/") + name;
    }

    bool start(const FilesHook& filesHook = FilesHook())
    {
        installLogCapture();
        if (!testsupport::useTemporarySettings(m_dir))
            return false;

        // A back office that refuses connections: the managers work from
        // the files written here.
        const QUrl url(QStringLiteral("https://127.0.0.1:1/bo"));
        Configuration configuration;
        configuration.set(QStringLiteral("tulvan/url"), url.toString());
        configuration.set(QStringLiteral("tulvan/storagePath"), m_dir.filePath(QStringLiteral("tulvan")));
        // A loaded machine must not turn a late blacklist answer into "not listed".
        configuration.set(QStringLiteral("db/timeout_ms"), 10000);
        const QString folder = BackOfficeFolder::folderFor(m_dir.filePath(QStringLiteral("tulvan")), url);
        if (folder.isEmpty() || !QDir().mkpath(folder))
            return false;
        for (const char* name : {"routes.json", "fares.json", "action-list.json"}) {
            QJsonObject content = loadJsonFile(fixturePath(QLatin1String(name)));
            if (filesHook)
                filesHook(QLatin1String(name), content);
            QFile out(QDir(folder).filePath(QLatin1String(name)));
            if (!out.open(QIODevice::WriteOnly))
                return false;
            out.write(QJsonDocument(content).toJson());
        }

        if (!m_broker.start())
            return false;
        service = std::make_unique<testsupport::FakeDatabaseService>();
        if (!service->start(m_broker))
            return false;
        notBlacklisted();
        m_client = std::make_unique<manager::MqttClient>();
        m_client->setPort(m_broker.port());
        m_client->setClientId(QStringLiteral("vek-validator-test"));
        db = std::make_unique<DBManager>(m_client.get());
        QSignalSpy connected(m_client.get(), &manager::MqttClient::connected);
        m_client->connect();
        if (!connected.wait(10000))
            return false;
        db->initialize();

        // The device record: device 44 of type 6, carrier 3.
        const QJsonObject device{{"id", 44}, {"deviceTypeId", 6}, {"carrierId", 3}};
        for (int attempt = 0; attempt < 100 && !db->device(); ++attempt) {
            service->publishStatus(true, 1, device);
            QTest::qWait(100);
        }
        if (!db->device())
            return false;
        // The managers start 1, 2 and 3 s after the set-up and load their files.
        const auto loaded = [this]() {
            return db->fareData() && db->fareData()->findFareProduct(60) && db->routeData()
                && db->routeData()->findAxis(7) && db->actionList();
        };
        for (int waited = 0; waited < 20000 && !loaded(); waited += 100)
            QTest::qWait(100);
        if (!loaded())
            return false;

        tickets = std::make_unique<TicketDb>();
        CardTime::setClock(fixedNow);
        return true;
    }

    void stop()
    {
        CardTime::setClock(nullptr);
        db.reset();
        m_client.reset();
        service.reset();
        removeLogCapture();
    }

    // The OBU's route with the bus at the stop (3 in zone B, 5 in zone C,
    // 1 in zone A); `edit` may change the fixture ({"route", "fares"}) first.
    static std::shared_ptr<tulvan::Route> makeRoute(int stopId = 3,
                                                    const std::function<void(QJsonObject&)>& edit = {})
    {
        QJsonObject fixture = loadJsonFile(fixturePath(QStringLiteral("obu_route.json")));
        if (edit)
            edit(fixture);
        auto route = std::make_shared<tulvan::Route>(fixture.value("route").toObject());
        route->setFareProducts(tulvan::FareProducts(fixture.value("fares").toObject()));
        route->setVehicleId(QStringLiteral("77"));
        route->setDeviceId(4401);
        if (!route->acceptRouteProgress(tulvan::RouteProgress(7, stopId)))
            qFatal("route fixture does not accept its stop");
        return route;
    }

    // Before every test function: the usual moment, no card blacklisted and
    // an empty log.
    void resetForTest()
    {
        setNow("2024-03-10T10:00:00");
        notBlacklisted();
        clearLog();
    }

    // The database service's blacklist answers.
    void notBlacklisted() { service->answer(QStringLiteral("getBlacklistedSmartCard"), QJsonArray()); }
    void blacklist(const QString& uid, int reason)
    {
        const QJsonObject entry{{"id", 17}, {"smartCardBlacklistUid", uid}, {"status", 5}, {"reason", reason}};
        service->answer(QStringLiteral("getBlacklistedSmartCard"), QJsonArray{entry});
    }

    std::unique_ptr<testsupport::FakeDatabaseService> service;
    std::unique_ptr<DBManager> db;
    std::unique_ptr<TicketDb> tickets;

private:
    QTemporaryDir m_dir;
    testsupport::MosquittoBroker m_broker;
    std::unique_ptr<manager::MqttClient> m_client;
};

// What a card validator's test holds and how it validates, as a base beside
// QObject: the bench, the OBU's route and one validation on it.
template <class Validator>
class ValidatorTestBase
{
protected:
    struct Outcome
    {
        bool accepted = false;
        ValidatorResult result;
    };

    // On the test's route unless `route` is given.
    template <class CardType>
    Outcome validate(CardType& card, std::shared_ptr<tulvan::Route> route = nullptr)
    {
        Validator validator(*m_bench.db);
        Outcome out;
        out.accepted = validator.validate(&card, route ? route : m_route, *m_bench.tickets);
        out.result = validator.getResult();
        return out;
    }

    ValidationBench m_bench;
    std::shared_ptr<tulvan::Route> m_route;
};

} // namespace validatortest

namespace validatortest {

// The stored-journeys figures of a verdict: {"before", "after",
// "transferRemainingMin", ...}; empty for other transaction types.
inline QJsonObject storedJourneysFigures(const ValidatorResult& result)
{
    return result.toJson()
            .value("transaction").toObject()
            .value("card").toObject()
            .value("storedJourneys").toObject();
}

inline QJsonObject transactionOf(const ValidatorResult& result)
{
    return result.toJson().value("transaction").toObject();
}

} // namespace validatortest
