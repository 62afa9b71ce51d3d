// A synchronisation answer's text read element by element, checked against
// Qt's reading of the whole document: the streaming reader must hand on
// exactly the elements and rest Qt gives (or refuse the text, which its
// caller then reads the ordinary way), and the connector must hand on the
// same records, deletions, date and end signals along both paths. Any
// difference aborts.

#include "common/BackofficeSupport.h"

#include "data/backoffice/connector/AnswerStreamReader.h"

#include <QJsonArray>

#include <cstdio>
#include <cstdlib>

namespace {

using tulvan::AnswerStreamReader;

// Each name becomes one ArrayMember of the reader and one key compared below; any other key of the
// answer must come back unchanged in the rest on both sides.
const QStringList ListNames{QStringLiteral("Stops"), QStringLiteral("Axis"), QStringLiteral("a")};

// Aborting rather than returning makes the fuzzer keep the input that caused the difference;
// `what` names the comparison that failed.
void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "streamed reading differs from the whole document: %s\n", what);
        std::abort();
    }
}

// Reads the same bytes with the streaming reader and with Qt's parser, then compares which lists
// were handed on, their elements and the remaining object.
void readerAgreesWithQt(const QByteArray& text)
{
    QMap<QString, QJsonArray> handed;
    QVector<AnswerStreamReader::ArrayMember> members;
    for (const QString& name : ListNames) {
        // The first callback starts, or resets to empty, the list when the reader meets the
        // member; the second appends each element. Capturing `name` by value ties each lambda to
        // its own list.
        members.append({name.toUtf8(), [&handed, name] { handed[name] = QJsonArray(); },
                        [&handed, name](const QJsonObject& element) { handed[name].append(element); }});
    }
    QJsonObject rest;
    const AnswerStreamReader::Result result = AnswerStreamReader(members).read(text, &rest);
    QJsonParseError error{};
    const QJsonDocument whole = QJsonDocument::fromJson(text, &error);
    // A refused text is only checked for an empty rest, since its caller reads it the ordinary
    // way. For NotAnObject, Qt must give no non-empty object either: whole.object() is empty for
    // an array, a parse error or {}.
    switch (result) {
    case AnswerStreamReader::Result::Refused:
        check(rest.isEmpty(), "a refused text left a rest");
        return;
    case AnswerStreamReader::Result::NotAnObject:
        check(rest.isEmpty() && whole.object().isEmpty(), "no object for the reader, one for Qt");
        return;
    case AnswerStreamReader::Result::Read:
        break;
    }
    check(error.error == QJsonParseError::NoError && whole.isObject(), "read a text Qt refuses");
    QJsonObject expectedRest = whole.object();
    for (const QString& name : ListNames) {
        // A list counts as handed on once its start callback ran, and this must match whether Qt's
        // object has the key at all, even when the value there is not an array.
        check(handed.contains(name) == expectedRest.contains(name), "a list's presence");
        if (!expectedRest.contains(name))
            continue;
        QJsonArray expected;
        // Qt's elements go through toObject() as the callbacks receive them, so a non-object
        // element becomes an empty object. A non-array value gives no elements.
        for (const QJsonValue& element : expectedRest.value(name).toArray())
            expected.append(element.toObject());
        check(handed.value(name) == expected, "a list's elements");
        // In the reader's rest a streamed array stands as an empty array. Only array values are
        // replaced here, so a non-array value must appear unchanged in both rests.
        if (expectedRest.value(name).isArray())
            expectedRest.insert(name, QJsonArray());
    }
    check(rest == expectedRest, "the rest");
}

// What a connector hands on for an answer, written out.
class Transcript : public QObject
{
public:
    // Connects to every compared connector signal and writes each emission as one line, in arrival
    // order, so two runs compare as two string lists.
    explicit Transcript(tulvan::Connector& c)
    {
        using C = tulvan::Connector;
        records(c, &C::deviceParamsReceived);
        records(c, &C::stopsReceived);
        records(c, &C::axisReceived);
        records(c, &C::fareProductsReceived);
        records(c, &C::cappingRulesReceived);
        // A deletion is written as the table name followed directly by the id.
        connect(&c, &C::entityDeleted, this,
                [this](const QString& table, int id) { lines << table + QString::number(id); });
        connect(&c, &C::deviceParamDeleted, this,
                [this](int id, int carrier) { lines << QStringLiteral("param %1 %2").arg(id).arg(carrier); });
        connect(&c, &C::onRouteDataSyncEnd, this, [this](const QDateTime& d) { lines << "route " + d.toString(); });
        connect(&c, &C::onFareDataSyncEnd, this, [this](const QDateTime& d) { lines << "fare " + d.toString(); });
        connect(&c, &C::onSyncEnd, this, [this](const QDateTime& d) { lines << "end " + d.toString(); });
    }
    QStringList lines;

private:
    // A "list" line opens each emission; then one line per record gives its compact JSON followed
    // by the variant type id of each member value.
    template <typename Signal>
    void records(tulvan::Connector& c, Signal signal)
    {
        connect(&c, signal, this, [this](const auto& list) {
            lines << QStringLiteral("list");
            for (const auto& record : list) {
                // The document's text keeps the difference of 1 and 1.0
                // out of sight; the variant's type shows it.
                const QJsonObject json = record->toJson();
                QString line = QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
                // Object iteration and the compact text both follow key order, so the type ids
                // line up with the members.
                for (auto it = json.begin(); it != json.end(); ++it)
                    line += QLatin1Char(' ') + QString::number(it.value().toVariant().userType());
                lines << line;
            }
        });
    }
};

// Applies the text through one of the connector's two entry points and returns what it emitted,
// with the last sync date after it.
QStringList applied(const QByteArray& text, bool streamed)
{
    tulvan::Connector& c = vekfuzz::connector();
    // The connector is shared across runs, so both runs start from the same date and the date
    // compared at the end depends only on the text.
    c.setLastSyncDate(QStringLiteral("01/01/1970 00:00:00"));
    // The transcript is destroyed on return, which disconnects it, so the next run's signals reach
    // only that run's transcript.
    Transcript transcript(c);
    if (streamed)
        c.parseSyncBoText(text);
    else
        c.parseSyncBoResponse(QJsonDocument::fromJson(text).object());
    transcript.lines << c.lastSyncDate();
    return transcript.lines;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    // Creates the shared connector before the first input arrives.
    vekfuzz::connector();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = vekfuzz::bytes(data, size);
    // Only texts with one value per key reach the comparisons.
    if (vekfuzz::hasRepeatedJsonKey(text))
        return 0;
    readerAgreesWithQt(text);
    check(applied(text, true) == applied(text, false), "the connector's signals");
    return 0;
}
