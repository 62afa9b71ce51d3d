#pragma once

#include <QObject>
#include <QScopedPointer>
#include <QVariantMap>

namespace manager {
class MqttClient;
}

class UIManagerPrivate;

// Client of the touch-screen user-interface program: asks for its info and
// status and tells it which screen to show, and reports what it sends back.
//
// Emulated mode (the default, "ui/emulated") never touches the broker: the
// requests are answered inside the process from built-in documents, a screen
// change is echoed as a status and a requested time-out returns to the idle
// screen. Real mode publishes numbered requests to the UI program.
// Main thread only.
class UIManager : public QObject
{
    Q_OBJECT
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;

    // The client is shared with the other components on the device broker
    // and not owned.
    UIManager(manager::MqttClient* client, QObject* parent = nullptr);
    ~UIManager() override;

signals:
    void info(const QVariantMap& info);
    // The whole document: "service" and "status".
    void status(const QVariantMap& status);
    // The answer document with "id" set from its topic.
    void response(const QVariantMap& response);

public slots:
    void getInfo();
    void getStatus();
    // "screenId" (integer) and optionally "timeout" (milliseconds); every
    // other key travels to the UI program unchanged.
    void setScreen(const QVariantMap& screen);
    // The same, with the indented text of its "data" member (an object or
    // an array) written already.
    void setScreen(const QVariantMap& screen, const QByteArray& dataText);

private:
    Q_DECLARE_PRIVATE(UIManager)
    QScopedPointer<UIManagerPrivate> d_ptr;
};
