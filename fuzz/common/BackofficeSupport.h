#pragma once

// A storage folder and an offline connector for the back-office targets: the
// connector has no URL and is never asked to send, its parsers and the
// caches' files are what is fuzzed.

#include "common/FuzzSupport.h"

#include "data/backoffice/connector/Connector.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace vekfuzz {

inline const QTemporaryDir& storage()
{
    static const QTemporaryDir dir;
    return dir;
}

inline tulvan::Connector& connector()
{
    application();
    static tulvan::Connector* const instance = [] {
        auto* c = new tulvan::Connector;
        c->setStoragePath(storage().path());
        return c;
    }();
    return *instance;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A stored file must never change when it is only read: abort (a finding)
// when it did.
inline void expectUnchanged(const QString& path, const QByteArray& before)
{
    if (readFile(path) != before) {
        std::fprintf(stderr, "stored file %s changed while loading\n", qPrintable(path));
        std::abort();
    }
}

} // namespace vekfuzz
