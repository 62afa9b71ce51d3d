#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QSettings;

namespace manager {

// Converts between the flat keys of a settings file ("vek/base") and nested
// JSON objects. Indexed keys with a size key ("list/1/name", "list/size")
// become JSON arrays and back. Every value turns into a JSON string. Make a
// fresh converter for every conversion.
class JsonSettings
{
public:
    QJsonDocument settingsToJson(const QSettings& settings);
    QJsonDocument settingsToJson(const QVariantMap& settings);

    void jsonToSettings(const QJsonDocument& document, QVariantMap& settings);
    void jsonToSettings(const QJsonObject& object, QVariantMap& settings, const QString& prefix);

    // Prefixes that have both a "size" key and indexed keys.
    QSet<QString> findArrays(const QVariantMap& settings);
    // The array prefix the key lies under; empty when none.
    QString keyPosInArrays(const QSet<QString>& arrays, const QString& key);
    void addPath(QJsonObject& root, const QStringList& path, const QString& name,
                 const QJsonValue& value);
    void addArray(QJsonObject& root, const QString& arrayPrefix, const QString& key,
                  const QJsonValue& value);

    // The text a settings value shows as: a string list (an unquoted comma in
    // the file) joined again with commas.
    static QString valueText(const QVariant& value);

private:
    // Elements of the array being collected, by position (index - 1).
    QList<QJsonObject> m_elements;
};

} // namespace manager
