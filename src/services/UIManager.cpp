/*
 * Declares the UI client's configuration defaults and registers them with the defaults registry.
 * Each public slot is passed straight to UIManagerPrivate, and that object's three signals are
 * relayed unchanged through UIManager's signals of the same names.
 */
#include "services/UIManager.h"

#include "runtime/DefaultsRegistry.h"
#include "services/UIManagerPrivate.h"

// Topic values are written in terms of "${ui/base}". The publish topics end in '/' because the
// private side appends the request id to them. "ui/sub_response" has five '/'-separated segments,
// which is the shape that responseId() requires.
const QVariantMap UIManager::Defaults{
    {QStringLiteral("ui/sub_qos"), 0},
    {QStringLiteral("ui/pub_qos"), 0},
    {QStringLiteral("ui/base"), QStringLiteral("vorn/ui")},
    {QStringLiteral("ui/sub_event"), QStringLiteral("${ui/base}/event")},
    {QStringLiteral("ui/sub_info"), QStringLiteral("${ui/base}/info")},
    {QStringLiteral("ui/sub_response"), QStringLiteral("${ui/base}/+/response/+")},
    {QStringLiteral("ui/sub_status"), QStringLiteral("${ui/base}/status")},
    {QStringLiteral("ui/pub_info"), QStringLiteral("${ui/base}/info/request/")},
    {QStringLiteral("ui/pub_status"), QStringLiteral("${ui/base}/status/request/")},
    {QStringLiteral("ui/pub_screen"), QStringLiteral("${ui/base}/screen/request/")},
    {QStringLiteral("ui/emulated"), true}};

namespace {

// The registry keeps the address and reads the table only when a
// configuration view first asks for the union, after static initialisation.
const manager::DefaultsRegistration uiManagerRegistration(3, &UIManager::Defaults);

} // namespace

// The private object is created in the initialiser list and owned by d_ptr. That way it exists
// before its signals are connected to the matching signals here.
UIManager::UIManager(manager::MqttClient* client, QObject* parent)
    : QObject(parent), d_ptr(new UIManagerPrivate(client))
{
    Q_D(UIManager);
    connect(d, &UIManagerPrivate::info, this, &UIManager::info);
    connect(d, &UIManagerPrivate::status, this, &UIManager::status);
    connect(d, &UIManagerPrivate::response, this, &UIManager::response);
}

// Defined here rather than in the header because QScopedPointer needs UIManagerPrivate to be a
// complete type where it is destroyed.
UIManager::~UIManager() = default;

void UIManager::getInfo()
{
    Q_D(UIManager);
    d->getInfo();
}

void UIManager::getStatus()
{
    Q_D(UIManager);
    d->getStatus();
}

void UIManager::setScreen(const QVariantMap& screen, const QByteArray& dataText)
{
    Q_D(UIManager);
    d->setScreen(screen, dataText);
}

void UIManager::setScreen(const QVariantMap& screen)
{
    Q_D(UIManager);
    d->setScreen(screen);
}
