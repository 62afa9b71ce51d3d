#include "runtime/JsonText.h"

#include <QJsonArray>

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cstring>

namespace manager {

namespace {

// What stands in a member's place while Qt writes the object, and how Qt
// writes it (with its quotes): a text no card, ticket or setting is
// expected to hold (it is checked all the same).
struct Marker {
    QString text;
    QByteArray written;
};

Marker makeMarker(int index)
{
    Marker marker;
    marker.text = QChar(1) + QStringLiteral("member ") + QString::number(index) + QChar(1);
    const QByteArray array = QJsonDocument(QJsonArray{marker.text}).toJson(QJsonDocument::Compact);
    marker.written = array.mid(1, array.size() - 2);
    return marker;
}

Marker markerFor(int index)
{
    // A document has a few such members; their markers are made once.
    static const Marker made[] = {makeMarker(0), makeMarker(1), makeMarker(2), makeMarker(3),
                                  makeMarker(4), makeMarker(5), makeMarker(6), makeMarker(7)};
    return index < int(sizeof made / sizeof made[0]) ? made[index] : makeMarker(index);
}

QByteArray writtenAnew(QJsonObject object, const QVector<JsonMemberText>& members, QJsonDocument::JsonFormat format)
{
    for (const JsonMemberText& member : members)
        object.insert(member.key, member.value);
    return QJsonDocument(object).toJson(format);
}

int lineBreaks(const QByteArray& text)
{
    int count = 0;
    const char* at = text.constData();
    const char* const end = at + text.size();
    while ((at = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)))) != nullptr) {
        ++count;
        ++at;
    }
    return count;
}

char* copy(char* out, const char* begin, const char* end)
{
    std::memcpy(out, begin, size_t(end - begin));
    return out + (end - begin);
}

struct Placement {
    int position = 0;
    int length = 0;
    const QByteArray* text = nullptr;
};

struct MemoEntry {
    QJsonObject object;
    QByteArray text;
};

struct Memo {
    QMutex mutex;
    MemoEntry entries[JsonTextMemo::Size];
    int next = 0;
};

Memo& memo()
{
    static Memo* kept = new Memo; // never destroyed: any thread may still ask
    return *kept;
}

} // namespace

QByteArray JsonTextMemo::write(const QJsonObject& object)
{
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    keep(object, text);
    return text;
}

void JsonTextMemo::keep(const QJsonObject& object, const QByteArray& text)
{
    Memo& kept = memo();
    QMutexLocker lock(&kept.mutex);
    kept.entries[kept.next] = MemoEntry{object, text};
    kept.next = (kept.next + 1) % Size;
}

QByteArray JsonTextMemo::find(const QJsonObject& object)
{
    Memo& kept = memo();
    QMutexLocker lock(&kept.mutex);
    // Newest first: the document looked for was mostly written just now.
    for (int i = 1; i <= Size; ++i) {
        const MemoEntry& entry = kept.entries[(kept.next - i + Size) % Size];
        if (!entry.text.isNull() && entry.object == object)
            return entry.text;
    }
    return QByteArray();
}

QByteArray jsonText(const QJsonValue& value, QJsonDocument::JsonFormat format)
{
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(format);
    return QJsonDocument(value.toObject()).toJson(format);
}

namespace {

// Copies a string's text from after its opening quote up to and with its
// closing quote, one that no backslash escapes; returns where that ended.
// Whole runs are found and copied at once: the strings are most of what is
// kept.
const char* copyStringRest(const char* at, const char* end, char*& out)
{
    const char* const from = at;
    for (;;) {
        const char* quote = static_cast<const char*>(std::memchr(at, '"', size_t(end - at)));
        if (!quote) {
            at = end;
            break;
        }
        at = quote + 1;
        // Escaped when an odd number of backslashes stand before it.
        const char* escapes = quote;
        while (escapes > from && escapes[-1] == '\\')
            --escapes;
        if ((quote - escapes) % 2 == 0)
            break;
    }
    std::memcpy(out, from, size_t(at - from));
    out += at - from;
    return at;
}

} // namespace

QByteArray compactOfIndented(const QByteArray& indented)
{
    QByteArray compact(indented.size(), Qt::Uninitialized);
    char* out = compact.data();
    const char* at = indented.constData();
    const char* const end = at + indented.size();
    while (at < end) {
        const char c = *at++;
        if (c == '\n') {
            // The next line's indentation, most of what is left out:
            // eight blanks at a time (one compare), then the rest.
            static const char eightBlanks[] = "        ";
            while (end - at >= 8 && std::memcmp(at, eightBlanks, 8) == 0)
                at += 8;
            while (at < end && *at == ' ')
                ++at;
            continue;
        }
        if (c == ' ')
            continue;
        *out++ = c;
        if (c == '"')
            at = copyStringRest(at, end, out);
    }
    compact.resize(int(out - compact.constData()));
    return compact;
}

QByteArray jsonWithMemberTexts(const QJsonObject& object, const QVector<JsonMemberText>& members,
                               QJsonDocument::JsonFormat format)
{
    QVector<Marker> markers;
    markers.reserve(members.size());
    QJsonObject withMarkers = object;
    for (int i = 0; i < members.size(); ++i) {
        markers.append(markerFor(i));
        withMarkers.insert(members.at(i).key, markers.last().text);
    }
    const QByteArray text = QJsonDocument(withMarkers).toJson(format);

    const bool indented = format == QJsonDocument::Indented;
    QVector<Placement> placements;
    int size = int(text.size());
    for (int i = 0; i < members.size(); ++i) {
        const QByteArray& written = markers.at(i).written;
        const int position = int(text.indexOf(written));
        if (position < 0 || text.indexOf(written, position + 1) >= 0)
            return writtenAnew(object, members, format);
        const QByteArray& memberText = members.at(i).text;
        placements.append({position, int(written.size()), &memberText});
        // Indented, each line of the member moves in by four blanks.
        size += int(memberText.size()) - int(written.size()) + (indented ? 4 * lineBreaks(memberText) : 0);
    }
    std::sort(placements.begin(), placements.end(),
              [](const Placement& a, const Placement& b) { return a.position < b.position; });

    // Written into a buffer sized ahead.
    QByteArray result(size, Qt::Uninitialized);
    char* out = result.data();
    const char* from = text.constData();
    for (const Placement& placement : placements) {
        const char* markerAt = text.constData() + placement.position;
        out = copy(out, from, markerAt);
        const char* member = placement.text->constData();
        const char* end = member + placement.text->size();
        if (!indented) {
            out = copy(out, member, end);
        } else {
            // The member's text as a document of its own ends with a line
            // break, which goes; every other one is followed by four blanks.
            if (end > member && end[-1] == '\n')
                --end;
            while (const char* lineBreak = static_cast<const char*>(std::memchr(member, '\n', size_t(end - member)))) {
                out = copy(out, member, lineBreak + 1);
                static const char Indent[] = "    ";
                out = copy(out, Indent, Indent + sizeof Indent - 1);
                member = lineBreak + 1;
            }
            out = copy(out, member, end);
        }
        from = markerAt + placement.length;
    }
    out = copy(out, from, text.constData() + text.size());
    result.resize(int(out - result.constData()));
    return result;
}

} // namespace manager
