#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QVector>

#include <functional>

namespace tulvan {

// Reads a large back-office answer without building its whole JSON tree:
// each element of the chosen top-level arrays is handed on as soon as it has
// been read, so only one element's tree exists at a time; the other members
// come back as the answer's rest.
//
// What comes out is what Qt's own reading of the whole answer gives: every
// element and the rest are read by QJsonDocument itself (duplicate keys,
// numbers and strings as Qt reads them), and an element that is no object
// is handed on as an empty object, as QJsonValue::toObject() makes it. A
// text this reader does not take (not JSON, or JSON that Qt refuses while
// the streaming parser would take it) is refused as a whole: the caller then
// reads it the ordinary way, which gives Qt's verdict on it.
class AnswerStreamReader
{
public:
    struct ArrayMember {
        // The member's name, as it reads once unescaped (UTF-8).
        QByteArray name;
        // The member appears; what an earlier member of the same name handed
        // on is to be dropped, as the last of duplicate keys wins.
        std::function<void()> begin;
        std::function<void(const QJsonObject& element)> element;
    };

    enum class Result {
        Read,
        // The text is taken as no answer at all: an empty rest, nothing
        // handed on (the text's top level is no object).
        NotAnObject,
        Refused
    };

    explicit AnswerStreamReader(QVector<ArrayMember> members);

    // Reads text; rest receives the top-level members, the chosen arrays
    // among them present but empty.
    Result read(const QByteArray& text, QJsonObject* rest) const;

    // Containers nested deeper than this make Qt refuse a text.
    static constexpr int MaxNesting = 1024;

private:
    QVector<ArrayMember> m_members;
};

} // namespace tulvan
