#pragma once

#include "support/HttpsTestServer.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>

#include <memory>

namespace testsupport {

class VekProcess;

// The operator's back office as vek's connector speaks to it, on a real
// HTTPS server: route, fare and device-parameter synchronisations told
// apart by the tables they ask for, the remote card-action list, and the
// reports of executed actions, which it accepts, refuses or holds unanswered.
//
// Every synchronisation answer is one generation newer than the last: its
// "newsyncdate" is Epoch plus the generation in seconds, and the text
// "@GEN@" anywhere in the data is replaced by "gen-" and the generation
// (zero-padded to six digits), so a test can tell which answer a file holds
// and compare it with the date stored beside it.
class FakeBackOffice
{
public:
    enum class Reports { Accept, Refuse, Hold };
    enum class Sync { Routes, Fares, DeviceParams, Other };

    // One executed-action report as the back office received it.
    struct Report {
        QJsonObject body;
        QString key;        // what tells one executed action from another
        int status = 0;     // the answer given; 0 when held
    };

    FakeBackOffice();
    ~FakeBackOffice();

    // Listens at a free port; "back" listens again at the same port, so vek's
    // configured address reaches it again after goAway().
    bool start();
    void goAway();
    bool comeBack();
    bool isUp() const { return m_up; }

    // "https://127.0.0.1:<port>/bo", the address for "tulvan/url".
    QString url() const;
    // Writes the server's certificate authority as PEM, for SSL_CERT_FILE.
    bool writeCaFile(const QString& path) const;

    // Points vek at this back office for its next start: the address, an API
    // key, the certificate authority trusted through SSL_CERT_FILE (a file
    // in vek's folder), and the given synchronisation periods in minutes.
    bool configure(VekProcess& vek, int syncMinutes = 120) const;
    // The folder vek keeps this back office's files in.
    QString folderOf(const VekProcess& vek) const;
    static QString apiKey() { return QStringLiteral("key-of-vek-40"); }

    void setRouteData(const QJsonObject& answer);
    void setFareData(const QJsonObject& answer);
    void setActions(const QJsonArray& actions);
    // The data of the device-parameter answers ("DeviceTypeKeyValues", and
    // "DeletedEntities" for parameters taken away); none by default.
    void setDeviceParams(const QJsonObject& answer);
    void setReports(Reports mode);
    // Synchronisation answers wait this long (a slow or large transfer).
    void setSyncDelayMs(int ms);

    // What arrived so far.
    int syncCount(Sync kind) const;
    int actionListRequests() const;
    QList<Report> reports() const;
    // Reports answered 200, by key, counting repeats of an accepted one.
    QHash<QString, int> accepted() const;
    HttpsTestServer& server() { return *m_server; }

    static QString generationText(int generation);
    // The generation a date of "newsyncdate" stands for; -1 when none.
    static int generationOf(const QDateTime& syncDate);
    static QDateTime epoch();
    // The key of an executed-action report body.
    static QString reportKey(const QJsonObject& body);

    // Sample data. A route network of about `records` records in all (stops,
    // stop groups, their links, axes and axis stops), its first axis's
    // "userIdentifier" being "@GEN@".
    static QJsonObject routeData(int records);
    // Fares holding a seven-day pass "PASS_7D" (product 72) and a ten-trip
    // product "SJ10" (product 12); the first ticket material's "code" is
    // "@GEN@".
    static QJsonObject fareData();
    // A device parameter as the back office sends it, and the deletion of one.
    static QJsonObject deviceParam(int id, const QString& key, const QString& value);
    static QJsonObject deletedDeviceParam(int id);
    // A remote card action for a card, in the form of the action list.
    static QJsonObject action(int id, const QString& cardUid, const QString& accountToken, int counter,
                              const QString& type = QStringLiteral("PERIOD_PASS_TOP_UP"),
                              const QString& fareProductCode = QStringLiteral("PASS_7D"));

private:
    ScriptedAnswer answerSync(const RecordedRequest& request);
    ScriptedAnswer answerActionList(const RecordedRequest& request);
    ScriptedAnswer answerReport(const RecordedRequest& request);

    std::unique_ptr<HttpsTestServer> m_server;
    quint16 m_port = 0;
    bool m_up = false;

    mutable QMutex m_mutex;
    QByteArray m_routes;
    QByteArray m_fares;
    QByteArray m_actions = "[]";
    QByteArray m_deviceParams;
    Reports m_reportMode = Reports::Accept;
    int m_syncDelayMs = 0;
    int m_generation = 0;
    QHash<int, int> m_syncs;
    int m_actionListRequests = 0;
    QList<Report> m_reports;
    QHash<QString, int> m_accepted;
};

} // namespace testsupport
