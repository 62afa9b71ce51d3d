#pragma once

// What the back office's files in vek's folder hold, for the back-office
// scenarios and fault runs: the JSON files parse, each synchronisation date
// is no newer than the data saved before it, every SQLite store is sound,
// and the executed-action store's rows.

#include "ScenarioFixture.h"
#include "support/FakeBackOffice.h"

#include <QDirIterator>
#include <QSettings>

#include <algorithm>

namespace scenario {

// A card of the fixture with its own UID (a remote action names the card).
inline QJsonObject desfireCard(const QString& uid)
{
    QJsonObject card = loadFixture(QStringLiteral("desfire-v4-card.json"));
    card.insert(QStringLiteral("uid"), uid);
    return card;
}

inline QJsonDocument readJsonFile(const QString& path, QString* error = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot open ") + path;
        return QJsonDocument();
    }
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError && error)
        *error = path + QStringLiteral(": ") + parse.errorString();
    return document;
}

// The generation of the back-office answer a data file was saved from: the
// "@GEN@" marker of FakeBackOffice, found in the array `key` under `field`.
inline int savedGeneration(const QJsonDocument& document, const QString& key, const QString& field)
{
    int newest = -1;
    for (const QJsonValue& record : document.object().value(key).toArray()) {
        const QString text = record.toObject().value(field).toString();
        if (text.startsWith(QLatin1String("gen-")))
            newest = std::max(newest, text.mid(4).toInt());
    }
    return newest;
}

// The generation a date of ".sync" names; -1 when there is none.
inline int storedGeneration(const QString& folder, const QString& key)
{
    QSettings sync(QDir(folder).filePath(QStringLiteral(".sync")), QSettings::NativeFormat);
    const QString text = sync.value(key).toString();
    return testsupport::FakeBackOffice::generationOf(
        QDateTime::fromString(text, QStringLiteral("dd/MM/yyyy hh:mm:ss")));
}

// Every check of the back office's folder after a stop or a kill; false
// with the first fault in `why`.
inline bool backOfficeFilesSound(const QString& folder, QString* why)
{
    // Every JSON file parses (an absent one is fine: not saved yet).
    for (const char* name : {"routes.json", "fares.json", "action-list.json"}) {
        const QString path = QDir(folder).filePath(QLatin1String(name));
        if (!QFileInfo::exists(path))
            continue;
        QString error;
        readJsonFile(path, &error);
        if (!error.isEmpty()) {
            *why = error;
            return false;
        }
    }
    // A date is stored only after the data it stands for.
    const struct {
        const char* file;
        const char* dateKey;
        const char* array;
        const char* field;
    } pairs[] = {{"routes.json", "routesLastSyncDate", "Axis", "userIdentifier"},
                 {"fares.json", "faresLastSyncDate", "TicketMaterials", "code"}};
    for (const auto& pair : pairs) {
        const int dated = storedGeneration(folder, QLatin1String(pair.dateKey));
        if (dated < 0)
            continue;
        const int saved = savedGeneration(readJsonFile(QDir(folder).filePath(QLatin1String(pair.file))),
                                          QLatin1String(pair.array), QLatin1String(pair.field));
        if (saved < dated) {
            *why = QStringLiteral("%1 dated generation %2, but %3 holds generation %4")
                       .arg(QLatin1String(pair.dateKey))
                       .arg(dated)
                       .arg(QLatin1String(pair.file))
                       .arg(saved);
            return false;
        }
    }
    // Every SQLite store passes its integrity check.
    QDirIterator it(folder, {QStringLiteral("*.sqlite"), QStringLiteral("*.db")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        bool intact = false;
        countRows(path, QStringLiteral("sqlite_master"), &intact);
        if (!intact) {
            *why = QStringLiteral("integrity check failed: ") + path;
            return false;
        }
    }
    return true;
}

// sendStatus of every executed-action row, keyed by card UID and counter.
inline QMap<QString, int> actionRows(const QString& folder)
{
    QMap<QString, int> rows;
    const QString name = QStringLiteral("scenario-actions");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QDir(folder).filePath(QStringLiteral("actionRecordList.db")));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT smartCardUid, counter, sendStatus FROM ActionRecords"))) {
                while (query.next())
                    rows.insert(query.value(0).toString() + QLatin1Char('#') + query.value(1).toString(),
                                query.value(2).toInt());
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

} // namespace scenario
