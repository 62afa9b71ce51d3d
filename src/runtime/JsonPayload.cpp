#include "JsonPayload.h"

namespace manager {

namespace {

struct LastParse
{
    // A copy of the payload, compared byte for byte (cheap next to parsing):
    // a buffer reused for other bytes never returns a stale document.
    QByteArray data;
    QJsonDocument document;
    QJsonParseError error{};
    bool valid = false;
};

} // namespace

QJsonDocument parseJsonPayload(const QByteArray& data, QJsonParseError* error)
{
    thread_local LastParse last;
    if (!last.valid || last.data != data) {
        last.document = QJsonDocument::fromJson(data, &last.error);
        // A deep copy: data may wrap a raw buffer its owner later rewrites.
        last.data = QByteArray(data.constData(), data.size());
        last.valid = true;
    }
    if (error)
        *error = last.error;
    return last.document;
}

QJsonObject jsonObjectOf(const QVariantMap& map)
{
    QJsonObject object;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    return object;
}

} // namespace manager
