#pragma once

// Steps shared by the scenarios of the basket, printing, inspection and
// login: the cards they tap and the waits on what vek publishes.

#include "ScenarioFixture.h"

#include <QSet>

namespace scenario {

const QString EmvProgress = QStringLiteral("vorn/vek/emv/progress");
const QString CardInspected = QStringLiteral("vorn/vek/card/inspection/scanned");
const QString InspectionRetry = QStringLiteral("vorn/vek/card/inspection/retry");
const QString InspectionState = QStringLiteral("vorn/vek/card/inspection/state");
const QString LoginEvent = QStringLiteral("vorn/vek/event/login");
const QString ObuValidatedCard = QStringLiteral("vorn/validator/SN40/services/validated/card");

inline QJsonObject desfireCard(const QString& uid = QStringLiteral("04A1B2C3D4E5F6"))
{
    QJsonObject card = loadFixture(QStringLiteral("desfire-v4-card.json"));
    card.insert(QStringLiteral("uid"), uid);
    return card;
}

// A driver's DESFire v3 card: its employee flag set.
inline QJsonObject employeeCard(const QString& uid)
{
    QJsonObject card = loadFixture(QStringLiteral("desfire-v3-card.json"));
    card.insert(QStringLiteral("uid"), uid);
    card.insert(QStringLiteral("type"), 256);
    QJsonObject data = card.value(QStringLiteral("data")).toObject();
    QJsonObject state = data.value(QStringLiteral("state")).toObject();
    QJsonObject flags = state.value(QStringLiteral("flags")).toObject();
    flags.insert(QStringLiteral("employee"), true);
    state.insert(QStringLiteral("flags"), flags);
    data.insert(QStringLiteral("state"), state);
    card.insert(QStringLiteral("data"), data);
    return card;
}

// The touch-UI screen id of vek's last published state.
inline int stateScreenId(const Fixture& f)
{
    return f.lastState().value(QStringLiteral("screenId")).toInt(-1);
}

inline bool waitForScreenId(const Fixture& f, int screenId, int timeoutMs = Patience)
{
    const bool reached = QTest::qWaitFor([&] { return stateScreenId(f) == screenId; }, timeoutMs);
    if (!reached)
        qWarning().noquote() << "last state:" << compact(f.lastState());
    return reached;
}

// The id of the screen request that carried this verdict, -1 when none did.
inline int screenShowing(const Fixture& f, const QJsonObject& verdict, int* timeout = nullptr)
{
    for (const QJsonObject& screen : f.screenRequests()) {
        if (screen.value(QStringLiteral("data")).toObject() == verdict) {
            if (timeout)
                *timeout = screen.value(QStringLiteral("timeout")).toInt(-1);
            return screen.value(QStringLiteral("screenId")).toInt();
        }
    }
    return -1;
}

// The first verdict published on the topic, after waiting for it.
inline QJsonObject publishedVerdict(const Fixture& f, const QString& topic)
{
    if (!f.observer->waitFor(topic, 1, Patience))
        return QJsonObject();
    return f.observer->received(topic).first().json();
}

inline QJsonObject transactionOf(const QJsonObject& verdict)
{
    return verdict.value(QStringLiteral("transaction")).toObject();
}

inline int denyReasonOf(const QJsonObject& verdict)
{
    return transactionOf(verdict).value(QStringLiteral("denyReason")).toObject().value(QStringLiteral("id")).toInt(-1);
}

// The LED colours switched on by a reader LED request.
inline QSet<QString> ledsOn(const FakePeer::Message& request)
{
    QSet<QString> on;
    const QJsonObject leds = request.json();
    for (auto it = leds.constBegin(); it != leds.constEnd(); ++it) {
        if (it.value().toBool())
            on.insert(it.key());
    }
    return on;
}

} // namespace scenario
