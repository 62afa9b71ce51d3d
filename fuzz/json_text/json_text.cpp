// A JSON object written with some of its members' texts made beforehand
// (as a verdict carries the card's document, the touch UI's screen request
// the verdict, the status its parts) against the same object written whole
// by Qt: the bytes must be the same, in both formats. The first input byte
// picks which members go as texts (bit i: the i-th object or array member);
// the rest is the object, as a card reader, a back office or a setting may
// fill it. The compact text made of the indented one must equal Qt's
// compact text too.

#include "common/FuzzSupport.h"

#include "runtime/JsonText.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vekfuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray text = vekfuzz::bytes(data + 1, size - 1);
    if (vekfuzz::hasRepeatedJsonKey(text))
        return 0;
    const QJsonObject whole = QJsonDocument::fromJson(text).object();
    const unsigned pick = data[0];
    if (manager::compactOfIndented(QJsonDocument(whole).toJson(QJsonDocument::Indented))
        != QJsonDocument(whole).toJson(QJsonDocument::Compact))
        std::abort();

    for (const auto format : {QJsonDocument::Compact, QJsonDocument::Indented}) {
        QJsonObject rest = whole;
        QVector<manager::JsonMemberText> members;
        int containers = 0;
        for (auto it = whole.constBegin(); it != whole.constEnd(); ++it) {
            if (!it.value().isObject() && !it.value().isArray())
                continue;
            if (pick & (1u << (containers++ % 8))) {
                members.append({it.key(), it.value(), manager::jsonText(it.value(), format)});
                rest.remove(it.key());
            }
        }
        if (manager::jsonWithMemberTexts(rest, members, format) != QJsonDocument(whole).toJson(format))
            std::abort();
    }
    return 0;
}
