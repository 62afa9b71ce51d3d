#pragma once

#include <QVariantMap>

namespace manager {

// Collects the static Defaults tables of the components linked into the
// process. Each component registers its table from its own source file while
// static data is initialised, so the runtime needs no knowledge of the
// components above it; a configuration view asks for the union.
class DefaultsRegistry
{
public:
    // Adds a table; rank orders the tables in the union (lower first, a later
    // table wins on a repeated key). The table must outlive the process's
    // static data and may still be unconstructed when this is called: it is
    // only read when the union is first asked for.
    static void add(int rank, const QVariantMap* table);

    // Every registered table united, in rank order; built once and then shared.
    static QVariantMap united();
};

// Registers a table from a static object's constructor:
//   const manager::DefaultsRegistration registration(3, &UIManager::Defaults);
class DefaultsRegistration
{
public:
    DefaultsRegistration(int rank, const QVariantMap* table)
    {
        DefaultsRegistry::add(rank, table);
    }
};

} // namespace manager
