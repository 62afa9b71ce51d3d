#include "data/backoffice/cache/CacheFiles.h"

#include "data/backoffice/common/DurableFiles.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSettings>

#include <limits>

namespace tulvan {
namespace CacheFiles {

namespace {

// Syncs the folder of a committed file; false (logged) on failure.
bool syncFolderAfterCommit(const QString& path, const QString& tag)
{
    // The commit synced the content; the rename is durable only with its
    // folder synced, and the caller stores the file's date after this.
    QString error;
    if (!DurableFiles::syncFolderOf(path, &error)) {
        qCritical().noquote().nospace() << tag << "ERROR: Could not sync folder of : " << path << " (" << error << ")";
        return false;
    }
    return true;
}

bool commit(QSaveFile& file, const QString& path, const QString& tag)
{
    if (!file.commit()) {
        qCritical().noquote().nospace() << tag << "ERROR: Could not write file : " << path
                                        << " (" << file.errorString() << ")";
        return false;
    }
    return syncFolderAfterCommit(path, tag);
}

// An element of a top-level array as the indented document form writes it:
// its own indented text, every line moved two levels in. JSON text holds no
// raw line break inside a string, so lines are safe to split on.
void appendElement(QByteArray& out, const QJsonObject& element)
{
    static const QByteArray indent(8, ' ');
    const QByteArray text = QJsonDocument(element).toJson(QJsonDocument::Indented);
    int start = 0;
    // The text ends with a line break; the element's closing line does not.
    const int end = text.size() - 1;
    while (start < end) {
        int next = text.indexOf('\n', start);
        if (next < 0 || next > end)
            next = end;
        if (start > 0)
            out += '\n';
        out += indent;
        out.append(text.constData() + start, next - start);
        start = next + 1;
    }
}

} // namespace

QString dateFormat()
{
    return QStringLiteral("dd/MM/yyyy hh:mm:ss");
}

QDateTime readSyncDate(const QString& folder, const QString& key, const QString& tag)
{
    QSettings settings(QDir(folder).filePath(QStringLiteral(".sync")), QSettings::IniFormat);
    const QString text = settings.value(key, QStringLiteral("01/01/1970 00:00:00")).toString();
    qDebug().noquote().nospace() << tag << "Last Sync Date is : " << text;
    return QDateTime::fromString(text, dateFormat());
}

void writeSyncDate(const QString& folder, const QString& key, const QDateTime& date,
                   const QString& tag)
{
    const QString text = date.isValid() ? date.toString(dateFormat()) : QString();
    qInfo().noquote().nospace() << tag << "Setting Last Sync Date to : " << text;
    const QString path = QDir(folder).filePath(QStringLiteral(".sync"));
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(key, text);
    settings.sync();
    QString error;
    if (settings.status() != QSettings::NoError)
        qCritical().noquote().nospace() << tag << "ERROR: Could not write file : " << path;
    else if (!DurableFiles::syncFolderOf(path, &error))
        qCritical().noquote().nospace() << tag << "ERROR: Could not sync folder of : " << path << " (" << error << ")";
}

bool writeJsonAtomically(const QString& path, const QJsonObject& object, const QString& tag)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCritical().noquote().nospace() << tag << "ERROR: Could not open file : " << path;
        return false;
    }
    file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
    return commit(file, path, tag);
}

QJsonObject jsonArraysObject(const JsonArrayMembers& members)
{
    QJsonObject object;
    for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
        QJsonArray array;
        it.value()([&array](const QJsonObject& element) { array.append(element); });
        object.insert(it.key(), array);
    }
    return object;
}

bool writeJsonArraysAtomically(const QString& path, const JsonArrayMembers& members, const QString& tag)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCritical().noquote().nospace() << tag << "ERROR: Could not open file : " << path;
        return false;
    }
    // Written in pieces of about this size: small next to the tables.
    const int flushAt = 256 * 1024;
    QByteArray out;
    out.reserve(flushAt + 4096);
    auto flush = [&file, &out] {
        file.write(out);
        out.resize(0);
    };
    out += "{\n";
    for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
        if (it != members.constBegin())
            out += ",\n";
        out += "    ";
        // The member name as the document form writes it.
        const QByteArray name = QJsonDocument(QJsonArray{it.key()}).toJson(QJsonDocument::Compact);
        out.append(name.constData() + 1, name.size() - 2);
        out += ": [\n";
        bool first = true;
        it.value()([&](const QJsonObject& element) {
            if (!first)
                out += ",\n";
            first = false;
            appendElement(out, element);
            if (out.size() >= flushAt)
                flush();
        });
        if (!first)
            out += '\n';
        out += "    ]";
    }
    if (!members.isEmpty())
        out += '\n';
    out += "}\n";
    flush();
    return commit(file, path, tag);
}

int periodMs(int minutes)
{
    const qint64 ms = qint64(minutes) * 60000;
    return int(qMin<qint64>(ms, std::numeric_limits<int>::max()));
}

} // namespace CacheFiles
} // namespace tulvan
