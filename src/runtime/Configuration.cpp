#include "runtime/Configuration.h"

#include "runtime/DefaultsRegistry.h"
#include "runtime/JsonSettings.h"
#include "runtime/OwnerOnlyFile.h"
#include "runtime/SerialNumber.h"
#include "runtime/Settings.h"

#include <QDebug>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSettings>
#include <QStringList>

namespace {

// Deepest chain of references expanded; a value that refers back to itself
// stops here with the remaining reference left as written.
constexpr int maxReferenceDepth = 10;

// Longest text an expansion may produce. Every level replaces each copy of a
// reference, so a few copies per level would otherwise multiply through the
// ten levels into gigabytes (six copies: 6^10 times the innermost value).
constexpr int maxExpandedLength = 65536;

// Keys a view keeps expanded values of; callers use a fixed set of keys, so
// this only bounds a caller that makes keys up.
constexpr int maxCachedKeys = 1024;

const QStringList& secretKeys()
{
    static const QStringList keys{QStringLiteral("vek/obu_password"),
                                  QStringLiteral("vek/device_password"),
                                  QStringLiteral("tulvan/apiKey")};
    return keys;
}

// The first "<opener>name}" of the text, the name not spanning a line end
// (as the pattern "\$\{(.*?)\}" finds it). begin is the opener's position,
// close the closing brace's.
bool findReference(const QString& text, QLatin1String opener, int* begin, int* close)
{
    int from = 0;
    while (true) {
        const int start = text.indexOf(opener, from);
        if (start < 0)
            return false;
        int i = start + opener.size();
        for (; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('}')) {
                *begin = start;
                *close = i;
                return true;
            }
            if (c == QLatin1Char('\n'))
                break;
        }
        if (i >= text.size())
            return false;
        // No opener before this line end can close on its line.
        from = i + 1;
    }
}

// Warns once per key for the life of the process: components read their
// values at every use, and a loop must not flood the log.
void warnReferenceLoop(const QString& key)
{
    static QMutex mutex;
    static QSet<QString> warned;
    QMutexLocker locker(&mutex);
    if (warned.contains(key))
        return;
    warned.insert(key);
    qWarning().noquote().nospace() << "[Config] " << "Value of " << key
                                   << " nests references deeper than " << maxReferenceDepth
                                   << " levels (a reference to itself?); expansion stopped";
}

// Warns once per key for the life of the process, like the loop warning.
void warnExpansionTooLong(const QString& key)
{
    static QMutex mutex;
    static QSet<QString> warned;
    QMutexLocker locker(&mutex);
    if (warned.contains(key))
        return;
    warned.insert(key);
    qWarning().noquote().nospace() << "[Config] " << "Value of " << key
                                   << " expands to more than " << maxExpandedLength
                                   << " characters; expansion stopped";
}

// Replaces every copy of reference in text by value unless the result would
// pass maxExpandedLength; false (text unchanged) then.
bool replaceBounded(QString& text, const QString& reference, const QString& value)
{
    const qint64 copies = text.count(reference);
    const qint64 length = text.size() + copies * (value.size() - reference.size());
    if (length > maxExpandedLength)
        return false;
    text.replace(reference, value);
    return true;
}

// The key QSettings reads for a reference name: it ignores slashes at either
// end and repeated ones, so "${/vek//obu_password}" reads the password too.
QString storedKey(const QString& name)
{
    if (!name.startsWith(QLatin1Char('/')) && !name.endsWith(QLatin1Char('/'))
        && !name.contains(QLatin1String("//")) && !name.contains(QLatin1Char('\\')))
        return name; // the usual case, read as written
    QString key = name;
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// Warns once per key for the life of the process, like the loop warning.
void warnSecretReference(const QString& key, const QString& secret)
{
    static QMutex mutex;
    static QSet<QString> warned;
    QMutexLocker locker(&mutex);
    if (warned.contains(key))
        return;
    warned.insert(key);
    qWarning().noquote().nospace() << "[Config] " << "Value of " << key
                                   << " refers to the secret setting " << secret
                                   << "; left as written";
}

// The values the last view to go kept: components make short-lived views
// (the card validators one per card), and a new view starts with these while
// they are still current instead of opening and reading the file again.
struct KeptValues
{
    QMutex mutex;
    quint64 generation = 0;
    QHash<QString, QVariant> values;
};

KeptValues& keptValues()
{
    // Never destroyed: views may go during the process's exit.
    static KeptValues* const kept = new KeptValues;
    return *kept;
}

} // namespace

const QVariantMap Configuration::staticValues{
    {QStringLiteral("serialNumber"), QString::fromStdString(getSerialNumber())}};

Configuration::Configuration(QObject* parent)
    : QObject(parent)
    , m_defaults(manager::DefaultsRegistry::united())
{
    manager::Settings* store = manager::Settings::instance();
    connect(store, &manager::Settings::fileChanged, this, &Configuration::fileChanged);
    connect(store, &manager::Settings::locationChanged, this, &Configuration::locationChanged);
    // A file changed on disk is read again (a new generation) before the
    // kept values are taken, so a new view never starts with older ones.
    store->readAgainIfChanged();
    KeptValues& kept = keptValues();
    QMutexLocker locker(&kept.mutex);
    if (kept.generation == manager::Settings::generation()) {
        m_cache = kept.values;
        m_cachedGeneration = kept.generation;
    }
}

Configuration::~Configuration()
{
    keepValues();
    delete m_settings;
}

QSettings& Configuration::settings() const
{
    QMutexLocker locker(&m_settingsMutex);
    if (!m_settings) {
        m_settings = manager::Settings::instance()->create();
        // Made on first use, maybe in another thread than the view's.
        if (m_settings->thread() != thread())
            m_settings->moveToThread(thread());
    }
    return *m_settings;
}

void Configuration::keepValues() const
{
    QMutexLocker locker(&m_cacheMutex);
    if (m_cache.isEmpty() || m_cachedGeneration != manager::Settings::generation())
        return;
    {
        // A view in another thread may read the old file until it handles
        // the switch to another one: what it read is not passed on.
        QMutexLocker settingsLocker(&m_settingsMutex);
        if (m_settings && m_settings->fileName() != manager::Settings::instance()->filePath())
            return;
    }
    KeptValues& kept = keptValues();
    QMutexLocker keptLocker(&kept.mutex);
    kept.generation = m_cachedGeneration;
    kept.values = m_cache;
}

bool Configuration::isSecret(const QString& key)
{
    return secretKeys().contains(key);
}

const QString& Configuration::secretMask()
{
    static const QString mask = QStringLiteral("********");
    return mask;
}

QVariant Configuration::get(const QString& key) const
{
    // Read before resolving: a change while resolving starts a newer
    // generation, and the value then is not kept.
    const quint64 generation = manager::Settings::generation();
    {
        QMutexLocker locker(&m_cacheMutex);
        if (generation == m_cachedGeneration) {
            const auto found = m_cache.constFind(key);
            if (found != m_cache.constEnd())
                return found.value();
        }
    }
    // Warnings of the expansion are logged once per key anyway, so a value
    // taken from the cache logs what resolving it again would.
    const QVariant value = resolve(key, 0, key);
    QMutexLocker locker(&m_cacheMutex);
    if (generation != manager::Settings::generation())
        return value;
    if (generation != m_cachedGeneration || m_cache.size() >= maxCachedKeys) {
        m_cache.clear();
        m_cachedGeneration = generation;
    }
    m_cache.insert(key, value);
    return value;
}

QVariant Configuration::resolve(const QString& key, int depth, const QString& requested) const
{
    // "${}" names no key; QSettings would warn about the empty key at every read.
    if (key.isEmpty())
        return QVariant();
    const auto fallback = m_defaults.constFind(key);
    QSettings& stored = settings();
    QVariant raw = fallback != m_defaults.constEnd() ? stored.value(key, fallback.value())
                                                     : stored.value(key);
    // An unquoted comma in the file reads back as a list.
    if (raw.userType() == QMetaType::QStringList)
        raw = raw.toStringList().join(QLatin1Char(','));
    if (raw.userType() != QMetaType::QString)
        return raw;

    QString text = raw.toString();
    int begin = 0;
    int close = 0;

    if (findReference(text, QLatin1String("${#"), &begin, &close)) {
        const QString name = text.mid(begin + 3, close - begin - 3);
        const auto found = staticValues.constFind(name);
        if (found != staticValues.constEnd()
            && !replaceBounded(text, QStringLiteral("${#") + name + QLatin1Char('}'),
                               found.value().toString())) {
            warnExpansionTooLong(requested);
        }
    }

    if (findReference(text, QLatin1String("${"), &begin, &close)) {
        const QString name = text.mid(begin + 2, close - begin - 2);
        if (!name.startsWith(QLatin1Char('#')) && !name.startsWith(QLatin1Char('$'))) {
            const QString secret = storedKey(name);
            if (isSecret(secret) && !isSecret(requested)) {
                // A password or key copied into an ordinary setting would be
                // printed, published or sent as a host name in the clear.
                warnSecretReference(requested, secret);
            } else if (depth >= maxReferenceDepth) {
                warnReferenceLoop(requested);
            } else {
                const QString value =
                    manager::JsonSettings::valueText(resolve(name, depth + 1, requested));
                if (!replaceBounded(text, QStringLiteral("${") + name + QLatin1Char('}'), value))
                    warnExpansionTooLong(requested);
            }
        }
    }
    return text;
}

void Configuration::writeOut() const
{
    QSettings& stored = settings();
    const QString file = stored.fileName();
    // Narrowed before the write too: QSettings replaces the file by a new
    // one that takes over the old file's mode.
    manager::makeOwnerOnly(file, true);
    stored.sync();
    manager::makeOwnerOnly(file, false);
    // The values are in the shared copy since setValue(); this also covers
    // what the sync read back from a file changed on disk.
    manager::Settings::valuesChanged();
}

void Configuration::set(const QString& key, const QVariant& value)
{
    settings().setValue(key, value);
    writeOut();
}

void Configuration::setMultipleSettings(const QVariantMap& settings)
{
    QSettings& stored = this->settings();
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        stored.setValue(it.key(), it.value());
    writeOut();
}

void Configuration::save() const
{
    QSettings& stored = settings();
    for (auto it = m_defaults.cbegin(); it != m_defaults.cend(); ++it) {
        if (!stored.contains(it.key()))
            stored.setValue(it.key(), it.value());
    }
    writeOut();
}

void Configuration::print() const
{
    const QString tag = QStringLiteral("[Config] ");
    const QString rule = QStringLiteral("+") + QString(71, QLatin1Char('-'));
    int width = 0;
    for (auto it = m_defaults.cbegin(); it != m_defaults.cend(); ++it)
        width = qMax(width, it.key().size());

    qInfo().noquote().nospace() << tag << manager::Settings::instance()->name();
    qInfo().noquote().nospace() << tag << rule;
    qInfo().noquote().nospace() << tag << "| SETTINGS";
    qInfo().noquote().nospace() << tag << rule;
    for (auto it = m_defaults.cbegin(); it != m_defaults.cend(); ++it) {
        QString value = manager::JsonSettings::valueText(get(it.key()));
        if (isSecret(it.key()) && !value.isEmpty())
            value = secretMask();
        qInfo().noquote().nospace()
            << tag << QStringLiteral("| %1 : %2").arg(it.key().leftJustified(width), value);
    }
    qInfo().noquote().nospace() << tag << rule;
}

QJsonDocument Configuration::toJsonDoc() const
{
    QJsonObject root = manager::Settings::instance()->toJsonDoc().object();
    for (const QString& key : secretKeys()) {
        QStringList path = key.split(QLatin1Char('/'));
        const QString name = path.takeLast();
        QList<QJsonObject> levels{root};
        bool present = true;
        for (const QString& part : qAsConst(path)) {
            const QJsonValue next = levels.last().value(part);
            if (!next.isObject()) {
                present = false;
                break;
            }
            levels.append(next.toObject());
        }
        if (!present || levels.last().value(name).toString().isEmpty())
            continue;
        levels.last().insert(name, secretMask());
        for (int i = path.size() - 1; i >= 0; --i)
            levels[i].insert(path.at(i), levels.at(i + 1));
        root = levels.first();
    }
    return QJsonDocument(root);
}

void Configuration::fileChanged()
{
    qWarning().noquote().nospace() << "[Config] "
                                   << "Configuration file changed. Restart application to apply";
}

void Configuration::locationChanged()
{
    {
        QMutexLocker locker(&m_settingsMutex);
        delete m_settings;
        m_settings = nullptr; // opened on the new file at the next use
    }
    // Values kept from the old file must go, also in a view whose slot runs
    // after the store's own new generation (queued in another thread).
    manager::Settings::valuesChanged();
}
