#pragma once

#include "runtime/Configuration.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QJsonDocument>
#include <QObject>
#include <QVariantMap>

namespace manager {
class MqttClient;
}

// The touch-UI client's work behind UIManager: request numbering, the
// emulated UI program and the dispatch of the UI program's messages.
class UIManagerPrivate : public QObject
{
    Q_OBJECT
public:
    explicit UIManagerPrivate(manager::MqttClient* client);
    ~UIManagerPrivate() override;

signals:
    void info(const QVariantMap& info);
    void status(const QVariantMap& status);
    void response(const QVariantMap& response);

public slots:
    void getInfo();
    void getStatus();
    // dataText: the indented text of the screen's "data", empty when none
    // was written ahead.
    void setScreen(const QVariantMap& screen, const QByteArray& dataText = QByteArray());

private slots:
    void onReceived(const QByteArray& data, const QByteArray& topic);
    void onInfo(const QJsonDocument& doc);
    void onStatus(const QJsonDocument& doc);
    void onResponse(const QJsonDocument& doc, int id);

private:
    // The current counter value; the counter moves on. Ids are taken in
    // both modes, though only real mode sends them.
    int takeRequestId();
    // The built-in status document reporting the screen, handled as if the
    // UI program had sent it.
    void produceEmulatedStatus(int screenId);
    void publishRequest(const QString& topicKey, int id, const QByteArray& payload);
    // The request's indented text; its "data" taken from dataText when given.
    static QByteArray screenRequestText(const QVariantMap& screen, const QByteArray& dataText);
    // Whether the topic is a response topic, and its request id.
    bool responseId(const QByteArray& topic, int* id) const;

    Configuration m_config;
    manager::MqttClient* m_client = nullptr;
    int m_requestId = 0;
    bool m_emulated = true;
    int m_emulatedScreenId = 0;
    // "ui/sub_response" split at '/', read at the first message and kept.
    QByteArrayList m_expected;
    bool m_expectedRead = false;
};
