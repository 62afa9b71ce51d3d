#pragma once

#include "runtime/SerialNumber.h"

#include <QHash>
#include <QJsonDocument>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class QSettings;

// A component's view of the settings: the value stored in the settings file
// or, when the file has none, the default from the united Defaults tables of
// every linked component. Text values are expanded: "${key}" by that key's
// own value and "${#serialNumber}" by the device serial number. A reference
// to a secret setting (broker passwords, back-office key) is expanded only
// inside another secret setting and left as written elsewhere.
//
// Expanded values are kept per key until anything a value may depend on
// changes (manager::Settings::generation()): a write through any view of the
// process, the file changed on disk, another location. A new view starts with
// the values the last view to go kept, while they are current (the file is
// looked at first, and read again when it changed on disk), and opens the
// file only for a value it lacks.
//
// A view belongs to the thread that made it. manager::Settings::instance()
// must have been made in the main thread before the first view.
class Configuration : public QObject
{
    Q_OBJECT
public:
    explicit Configuration(QObject* parent = nullptr);
    ~Configuration() override;

    // The effective, expanded value; invalid for a key that is neither stored
    // nor a default. Defaults keep their type, stored values are texts.
    QVariant get(const QString& key) const;
    // Writes one value and syncs the file at once.
    void set(const QString& key, const QVariant& value);
    // Writes every entry in ascending key order, then syncs once.
    void setMultipleSettings(const QVariantMap& settings);
    // Writes every default the file lacks, unexpanded; stored keys stay.
    void save() const;
    // Logs the effective value of every default key, secrets masked.
    void print() const;
    // The stored keys as nested JSON (every value a string), secrets masked.
    QJsonDocument toJsonDoc() const;

    // Every default key with its default value.
    const QVariantMap& defaults() const { return m_defaults; }

    // Names a "${#name}" reference can use: "serialNumber".
    static const QVariantMap staticValues;

    // The settings whose values are never shown in the clear.
    static bool isSecret(const QString& key);
    static const QString& secretMask();

public slots:
    void fileChanged();
    void locationChanged();

private:
    QVariant resolve(const QString& key, int depth, const QString& requested) const;
    void writeOut() const;
    // The view's settings object on the current file, made at first use.
    QSettings& settings() const;
    // Hands the values of the current generation to the next new view.
    void keepValues() const;

    mutable QMutex m_settingsMutex;
    mutable QSettings* m_settings = nullptr;
    QVariantMap m_defaults;

    // Expanded values of the settings generation m_cachedGeneration. The
    // mutex keeps a view that is shared across threads after all sound.
    mutable QMutex m_cacheMutex;
    mutable QHash<QString, QVariant> m_cache;
    mutable quint64 m_cachedGeneration = 0;
};
