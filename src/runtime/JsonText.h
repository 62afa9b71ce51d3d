#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVector>

namespace manager {

// A member of a JSON object whose value has been written already: text is
// what QJsonDocument makes of that value as a document of its own (an
// object or an array) in the format asked for.
struct JsonMemberText {
    QString key;
    QJsonValue value;
    QByteArray text;
};

// The text QJsonDocument makes of `object` with `members` added, byte for
// byte, in the given format: Qt writes the object, and each member's text
// takes the place of its value (moved in one level where indented), so
// that a value written for one message is not written again for the next
// that carries it. Members belong to the top level of the object. Should
// the text not allow the values to be told apart (a string elsewhere
// holding the very marker put in their place), everything is written anew.
QByteArray jsonWithMemberTexts(const QJsonObject& object, const QVector<JsonMemberText>& members,
                               QJsonDocument::JsonFormat format);

// The text QJsonDocument makes of a document holding the object or array.
QByteArray jsonText(const QJsonValue& value, QJsonDocument::JsonFormat format);

// The compact text of a document, made from the indented text Qt wrote of
// it: the same bytes as Qt's compact text, for a small part of the cost of
// writing the document again. Qt's two formats differ only in the blanks
// and line breaks it puts between the values (its strings hold neither a
// raw line break nor an unescaped quote), so those are left out.
QByteArray compactOfIndented(const QByteArray& indented);

// Compact texts of the documents written last, for a document that two
// components send in messages of their own (a card's document: the card
// write request, and the verdict that carries it): it is written once,
// and the other takes the text kept for an equal document. Comparing
// costs about a tenth of writing. Any thread.
class JsonTextMemo
{
public:
    static constexpr int Size = 4;

    // Writes the object's compact text and keeps it, in place of the oldest.
    static QByteArray write(const QJsonObject& object);
    // Keeps the compact text written otherwise of the object.
    static void keep(const QJsonObject& object, const QByteArray& text);
    // The text kept for an object equal to this one; null when none is.
    static QByteArray find(const QJsonObject& object);
};

} // namespace manager
