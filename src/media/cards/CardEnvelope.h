#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QLatin1String>
#include <QString>
#include <QVector>

// The frame every card document shares: "uid", "type" and "template" around
// the format's own "data" object.
struct CardEnvelope
{
    QString uid;
    int type = 0;
    QString templateName;

    // Reads uid, type, template and data in this order, throwing
    // std::runtime_error with the top-level text for the first one absent;
    // the fields read before it keep their new values. Returns data.
    QJsonObject read(const QJsonObject& document);
    // {"uid", "type", "template", "data"}.
    QJsonObject wrap(const QJsonObject& data) const;

    // Appends one Entry per element of the log array under key in data, in
    // array order; nothing when the key is absent. Entry(const QJsonObject&)
    // may throw.
    template <typename Entry>
    static void appendLog(const QJsonObject& data, const char* key, QVector<Entry>& entries)
    {
        const auto it = data.constFind(QLatin1String(key));
        if (it == data.constEnd())
            return;
        const QJsonArray array = it.value().toArray();
        for (const QJsonValue& entry : array)
            entries.append(Entry(entry.toObject()));
    }
};
