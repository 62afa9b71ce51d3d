#include "display/Announcer.h"

#include "display/AnnouncerPrivate.h"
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

Announcer::Announcer(manager::MqttClient* client, FerrixLpc* lpc, ObuManager* obu,
                     Inspector* inspector, QObject* parent)
    : QObject(parent), d_ptr(new AnnouncerPrivate(client, lpc, obu, inspector))
{
}

Announcer::~Announcer() = default;

void Announcer::setEnabled(bool enabled)
{
    Q_D(Announcer);
    d->setEnabled(enabled);
}
