/*
 * Shared helpers for the card-format tests. They load JSON fixtures, build data rows for
 * missing-key tests, and copy a document with one value replaced or removed at a slash-separated
 * path. They also read a value back at such a path, turn a thrown std::exception into its message
 * text, and collect logged messages. The path helpers never change their input; they return an
 * edited copy.
 */
#pragma once

// Helpers for the card-format tests: fixture loading and edits of a document
// at a path such as "data/state/flags/hasEPurse" or "data/periodPass/1/days".

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QtTest>

namespace CardTestUtil {

// Builds a UTC date-time from its parts, with seconds defaulting to 0, so expected timestamps
// compare with the same time spec the parsers produce.
inline QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// One row per key: its path under prefixPath and the message a document
// without it must throw (prefix, key, suffix).
inline void addMissingRows(const QString& prefixPath, const QStringList& keys, const QString& prefix,
                           const QString& suffix)
{
    for (const QString& key : keys) {
        // An empty prefix marks top-level keys; for example, prefix "data/info" and key "version"
        // give the row "data/info/version" expecting "card missing 'version' field in info" when
        // the caller passes those prefix and suffix texts.
        const QString path = prefixPath.isEmpty() ? key : prefixPath + QLatin1Char('/') + key;
        QTest::newRow(qPrintable(path)) << path << (prefix + key + suffix);
    }
}

inline QJsonObject loadFixture(const QString& name)
{
    // VEK_TEST_SOURCE_DIR must be a string literal so it joins the path by literal concatenation
    // at compile time.
    QFile file(QStringLiteral(VEK_TEST_SOURCE_DIR "/fixtures/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot open fixture %s", qPrintable(file.fileName()));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // Both a parse error and valid JSON whose root is not an object stop the whole test run, so no
    // test ever runs on a half-read fixture.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("bad fixture %s: %s", qPrintable(name), qPrintable(error.errorString()));
    return doc.object();
}

namespace detail {

// remove: drop the last key; otherwise put value there.
inline QJsonValue edit(const QJsonValue& node, QStringList path, const QJsonValue& value, bool remove)
{
    // Each level is edited on a copy and the copy is stored back into its parent on return,
    // because Qt JSON values are edited by value; an array segment is read as an index with toInt.
    const QString head = path.takeFirst();
    if (node.isArray()) {
        QJsonArray array = node.toArray();
        const int index = head.toInt();
        if (path.isEmpty()) {
            if (remove)
                array.removeAt(index);
            else
                array[index] = value;
        } else {
            array[index] = edit(array.at(index), path, value, remove);
        }
        return array;
    }
    // A node that is not an object, including a missing key, becomes an empty object here, so
    // "with" can create a nested path that did not exist before.
    QJsonObject object = node.toObject();
    if (path.isEmpty()) {
        if (remove)
            object.remove(head);
        else
            object.insert(head, value);
    } else {
        // For example, removing "data/periodPass/1" walks data, then the periodPass array, and
        // finally removes index 1 from that array.
        object.insert(head, edit(object.value(head), path, value, remove));
    }
    return object;
}

} // namespace detail

inline QJsonObject removed(const QJsonObject& document, const QString& path)
{
    // The cut text "data/periodPass/1" becomes the segments data, periodPass and 1.
    return detail::edit(document, path.split(QLatin1Char('/')), QJsonValue(), true).toObject();
}

inline QJsonObject with(const QJsonObject& document, const QString& path, const QJsonValue& value)
{
    return detail::edit(document, path.split(QLatin1Char('/')), value, false).toObject();
}

inline QJsonValue at(const QJsonObject& document, const QString& path)
{
    QJsonValue node = document;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString& part : parts)
        node = node.isArray() ? node.toArray().at(part.toInt()) : node.toObject().value(part);
    return node;
}

// The message of the std::exception thrown by make(); empty when none.
template <typename Make>
QString thrownMessage(Make make)
{
    try {
        // Only std::exception is caught, and any other exception passes through. An empty message
        // cannot be told apart from no throw at all.
        make();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    }
    return QString();
}

// Collects every message logged while it lives (type and text).
class LogCapture
{
public:
    // The handler only stores messages and does not pass them on to the previous handler, so
    // captured messages stay out of the test output.
    LogCapture() { m_previous = qInstallMessageHandler(&LogCapture::handler); }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        // The list is static, so clearing it here empties it for every capture. Two captures alive
        // at once share one list.
        lines().clear();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<QPair<QtMsgType, QString>> messages() const { return lines(); }
    QStringList texts() const
    {
        QStringList result;
        for (const auto& line : lines())
            result.append(line.second);
        return result;
    }

private:
    static QList<QPair<QtMsgType, QString>>& lines()
    {
        // A static list lets the capture-free handler function reach the messages without an
        // instance.
        static QList<QPair<QtMsgType, QString>> list;
        return list;
    }
    // Each message is stored as its type with its text, and the log context is dropped.
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        lines().append(qMakePair(type, text));
    }

    QtMessageHandler m_previous = nullptr;
};

} // namespace CardTestUtil
