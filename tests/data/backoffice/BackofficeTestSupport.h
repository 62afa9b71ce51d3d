#pragma once

// Set-up shared by the connector and cache tests: every message kept as
// "<level> <text>", sync answers, JSON files, and the HTTPS back office with
// a connector pointed at it.

#include "data/backoffice/connector/Connector.h"
#include "support/HttpsTestServer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

namespace backofficetest {

// --- Log capture (install captureMessages as the message handler) ---------

inline QMutex& logMutex()
{
    static QMutex mutex;
    return mutex;
}

inline QStringList& logStore()
{
    static QStringList lines;
    return lines;
}

inline void captureMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    static const char* const levels[] = {"D", "W", "C", "F", "I"};
    QMutexLocker lock(&logMutex());
    logStore() << QString::fromLatin1(levels[type]) + QLatin1Char(' ') + message;
}

inline QStringList logLines()
{
    QMutexLocker lock(&logMutex());
    return logStore();
}

inline void clearLog()
{
    QMutexLocker lock(&logMutex());
    logStore().clear();
}

inline bool logHas(const QString& line)
{
    return logLines().contains(line);
}

// --- Data -----------------------------------------------------------------

// The data of a successful sync answer.
inline QJsonObject syncAnswer(QJsonObject data,
                              const QString& date = QStringLiteral("02/04/2024 10:00:00"))
{
    data.insert("resp", "OK");
    data.insert("newsyncdate", date);
    return data;
}

inline QJsonObject readJson(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(file.readAll()).object();
}

inline void writeJson(const QString& path, const QJsonObject& object)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(object).toJson());
}

// --- The back office ------------------------------------------------------

// A trusted HTTPS back office for the whole test, and per test function a
// fresh storage folder with a connector configured for both.
class BackOffice
{
public:
    // From initTestCase: installs the log capture and starts the server.
    bool start(QObject* parent)
    {
        qInstallMessageHandler(captureMessages);
        server = new testsupport::HttpsTestServer(parent);
        if (!server->start())
            return false;
        server->trustCaInThisProcess();
        return true;
    }

    // From init.
    void begin()
    {
        server->clearScripts();
        server->clearRequests();
        dir = new QTemporaryDir;
        connector = new tulvan::Connector;
        connector->setUrl(server->baseUrl());
        connector->setStoragePath(dir->path());
        connector->setApiKey("k");
        clearLog();
    }

    // From cleanup.
    void end()
    {
        delete connector;
        connector = nullptr;
        delete dir;
        dir = nullptr;
    }

    testsupport::HttpsTestServer* server = nullptr;
    QTemporaryDir* dir = nullptr;
    tulvan::Connector* connector = nullptr;
};

} // namespace backofficetest
