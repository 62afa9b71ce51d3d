#pragma once

#include "support/FakePeer.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace testsupport {

// The device's database service as a scripted peer: it takes requests on
// "<base>/request", answers the scripted methods on
// "<base>/response/<src>/<id>" (src and id read from the request), stays
// silent on the others, and publishes status, info and answers of its own.
class FakeDatabaseService : public FakePeer
{
    Q_OBJECT
public:
    struct Script {
        QJsonArray resp;
        int errorId = 0;
        QString errorText;
        int delayMs = 0;
        // Sent as it is instead of an answer built from the fields above.
        QByteArray rawPayload;
        bool raw = false;
    };

    explicit FakeDatabaseService(const QString& base = QStringLiteral("vorn/db"),
                                 QObject* parent = nullptr);

    // Connects and listens for requests.
    bool start(const MosquittoBroker& broker);
    bool start(const QString& host, quint16 port);

    // Every later request of the method is answered so.
    void script(const QString& method, const Script& script);
    void answer(const QString& method, const QJsonArray& resp, int errorId = 0,
                const QString& errorText = QString(), int delayMs = 0);
    void answerRaw(const QString& method, const QByteArray& payload);
    // Requests of the method are recorded, never answered.
    void unscript(const QString& method);

    // The requests received so far (of the method, when given), oldest first.
    QList<QJsonObject> requests(const QString& method = QString()) const;
    bool waitForRequests(int total, int timeoutMs = 5000) const;

    bool publishStatus(const QJsonObject& status);
    bool publishStatus(bool service, int state, const QJsonObject& device);
    bool publishInfo(const QString& version, const QString& schema, const QString& dbVersion);
    // An answer on "<base>/response/<src>/<id>", asked for or not.
    bool publishAnswer(const QString& src, const QString& id, const QString& method,
                       const QJsonArray& resp, int errorId = 0,
                       const QString& errorText = QString());

    QString requestTopic() const { return m_base + QStringLiteral("/request"); }
    QString responseTopic(const QString& src, const QString& id) const;

    static QByteArray answerPayload(const QString& method, const QJsonArray& resp, int errorId,
                                    const QString& errorText);

private:
    QList<Reply> reply(const Message& request) const;

    QString m_base;
    QHash<QString, Script> m_scripts;
};

} // namespace testsupport
