#include "display/Announcer.h"

#include "runtime/DefaultsRegistry.h"

const QVariantMap Announcer::Defaults{
    {QStringLiteral("announcer/doors_gpio"), 2},
    {QStringLiteral("announcer/messages_dir"), QStringLiteral("/opt/vorn/paxdesk/audioMessages")},
    {QStringLiteral("announcer/messages_interval_sec"), 30}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration registration(6, &Announcer::Defaults);

} // namespace
