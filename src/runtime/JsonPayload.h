#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace manager {

// QJsonDocument::fromJson for MQTT payloads. One message is handed to many
// components on the same thread and several of them parse it before they know
// whether its topic concerns them; the last payload parsed on each thread is
// remembered, so the same bytes are parsed once. Same result and error as
// QJsonDocument::fromJson(data, error).
QJsonDocument parseJsonPayload(const QByteArray& data, QJsonParseError* error = nullptr);

} // namespace manager
