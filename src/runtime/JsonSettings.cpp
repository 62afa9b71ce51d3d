/*
 * Converts settings both ways. settingsToJson copies the settings into a map sorted by key and
 * finds the array prefixes first. Keys without a slash then go to the root, keys under an array
 * prefix gather element by element in m_elements until that array's size key turns them into a
 * JSON array, and the rest nest through addPath. This relies on ascending order putting "list/1/x"
 * before "list/size", since digits sort before 's'. jsonToSettings walks objects back into
 * slash-joined keys, numbering array elements from 1 and adding a size key.
 */
#include "runtime/JsonSettings.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSettings>

namespace manager {

namespace {

// Bound on an array index read from the file: a hand-edited key such as
// "list/99999999/x" must not make the converter allocate millions of
// elements.
constexpr int maxArrayIndex = 65536;

const QLatin1Char slash('/');

// True only when the whole text is digits, with at least one.
bool isDigits(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    return digits.match(text).hasMatch();
}

} // namespace

QString JsonSettings::valueText(const QVariant& value)
{
    // A list read from "a,b" is shown again as "a,b".
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

QJsonDocument JsonSettings::settingsToJson(const QSettings& settings)
{
    QVariantMap flat;
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys)
        flat.insert(key, settings.value(key));
    return settingsToJson(flat);
}

QJsonDocument JsonSettings::settingsToJson(const QVariantMap& settings)
{
    // Found once over all keys, before any value is placed, so a key's routing does not depend on
    // the keys before it.
    const QSet<QString> arrays = findArrays(settings);
    QJsonObject root;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        const QString& key = it.key();
        const QJsonValue value(valueText(it.value()));
        if (!key.contains(slash)) {
            root.insert(key, value);
            continue;
        }
        const QString arrayPrefix = keyPosInArrays(arrays, key);
        if (!arrayPrefix.isEmpty()) {
            addArray(root, arrayPrefix, key, value);
            continue;
        }
        // "vek/base" gives the path ["vek"] and the name "base".
        QStringList path = key.split(slash);
        const QString name = path.takeLast();
        addPath(root, path, name, value);
    }
    return QJsonDocument(root);
}

void JsonSettings::jsonToSettings(const QJsonDocument& document, QVariantMap& settings)
{
    jsonToSettings(document.object(), settings, QString());
}

void JsonSettings::jsonToSettings(const QJsonObject& object, QVariantMap& settings,
                                  const QString& prefix)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString name = prefix + it.key();
        const QJsonValue value = it.value();
        if (value.isObject()) {
            // Nested members add their key and a slash to the prefix: {"vek":{"base":"x"}} gives
            // "vek/base" = "x".
            jsonToSettings(value.toObject(), settings, name + slash);
        } else if (value.isArray()) {
            const QJsonArray array = value.toArray();
            for (int i = 0; i < array.size(); ++i) {
                // Element i is written under index i + 1; an element that is not an object reads
                // as empty, adds no key and still counts toward the size.
                jsonToSettings(array.at(i).toObject(), settings,
                               name + slash + QString::number(i + 1) + slash);
            }
            // Two elements give "list/size" = "2".
            settings.insert(name + QStringLiteral("/size"), QString::number(array.size()));
        } else {
            // A number, bool or null has no string, so toString() gives an empty text.
            settings.insert(name, value.toString());
        }
    }
}

QSet<QString> JsonSettings::findArrays(const QVariantMap& settings)
{
    // Needs digits between two slashes: "list/2/name" matches, "list/2" does not.
    static const QRegularExpression indexed(QStringLiteral("^.*/\\d+/.*$"));
    QSet<QString> sized;
    QSet<QString> indexedPrefixes;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        const QString& key = it.key();
        QStringList parts = key.split(slash);
        // "a/list/size" gives the prefix "a/list".
        if (key.endsWith(QStringLiteral("/size"))) {
            parts.removeLast();
            sized.insert(parts.join(slash));
        } else if (indexed.match(key).hasMatch()) {
            // Trailing non-digit parts go, then the index itself: "a/list/2/name" gives "a/list".
            while (!parts.isEmpty() && !isDigits(parts.last()))
                parts.removeLast();
            if (!parts.isEmpty())
                parts.removeLast();
            indexedPrefixes.insert(parts.join(slash));
        }
    }
    // A size key without indexed keys, or indexed keys without a size key, stay plain values.
    return sized.intersect(indexedPrefixes);
}

QString JsonSettings::keyPosInArrays(const QSet<QString>& arrays, const QString& key)
{
    // Nested arrays are not supported; of several matching prefixes the
    // longest (innermost) is taken so the result does not depend on the
    // set's order.
    QString found;
    for (const QString& prefix : arrays) {
        // The slash keeps the prefix "list" from matching "listing/x".
        if (key.startsWith(prefix + slash) && prefix.size() >= found.size())
            found = prefix;
    }
    return found;
}

void JsonSettings::addPath(QJsonObject& root, const QStringList& path, const QString& name,
                           const QJsonValue& value)
{
    // A top-level name goes straight into the root.
    if (path.isEmpty()) {
        root.insert(name, value);
        return;
    }
    // levels[i] is the object at depth i; levels[0] the root.
    QList<QJsonObject> levels;
    levels.reserve(path.size() + 1);
    levels.append(root);
    bool everyLevelExisted = true;
    for (const QString& part : path) {
        const QJsonObject& parent = levels.last();
        const auto found = parent.constFind(part);
        if (found == parent.constEnd()) {
            everyLevelExisted = false;
            levels.append(QJsonObject());
        } else {
            // A member that holds a plain value reads as an empty object here, so "vek" = "x"
            // followed by "vek/base" = "y" turns "vek" into {"base": "y"}.
            levels.append(found.value().toObject());
        }
    }
    // The first value placed at a path stays.
    if (everyLevelExisted && levels.last().contains(name))
        return;
    // The levels are copies, so each changed level is stored back into its parent, innermost
    // first, and the root replaced last.
    levels.last().insert(name, value);
    for (int i = path.size() - 1; i >= 0; --i)
        levels[i].insert(path.at(i), levels.at(i + 1));
    root = levels.first();
}

void JsonSettings::addArray(QJsonObject& root, const QString& arrayPrefix, const QString& key,
                            const QJsonValue& value)
{
    // The size key closes the array: the gathered elements are placed at the prefix's path and
    // cleared for the next array.
    if (key.endsWith(QStringLiteral("/size"))) {
        QStringList parentPath = arrayPrefix.split(slash);
        const QString arrayName = parentPath.takeLast();
        QJsonArray array;
        for (const QJsonObject& element : qAsConst(m_elements))
            array.append(element);
        addPath(root, parentPath, arrayName, array);
        m_elements.clear();
        return;
    }
    // "list/2/name" under "list" gives ["2", "name"]; for "list/2/a/b" only "a" becomes the member
    // name.
    const QStringList rest = key.mid(arrayPrefix.size() + 1).split(slash);
    if (rest.size() < 2)
        return; // no member name: nothing to place
    bool ok = false;
    const int index = rest.at(0).toInt(&ok, 10);
    // A non-numeric index or one outside 1..maxArrayIndex is skipped.
    if (!ok || index < 1 || index > maxArrayIndex)
        return;
    // Gaps fill with empty objects: index 3 arriving first makes three elements.
    while (m_elements.size() < index)
        m_elements.append(QJsonObject());
    m_elements[index - 1].insert(rest.at(1), value);
}

} // namespace manager
