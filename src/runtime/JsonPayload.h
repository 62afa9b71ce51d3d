#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QVariantMap>

namespace manager {

// QJsonDocument::fromJson for MQTT payloads. One message is handed to many
// components on the same thread and several of them parse it before they know
// whether its topic concerns them; the last payload parsed on each thread is
// remembered, so the same bytes are parsed once. Same result and error as
// QJsonDocument::fromJson(data, error).
QJsonDocument parseJsonPayload(const QByteArray& data, QJsonParseError* error = nullptr);

// QJsonObject::fromVariantMap for documents about to be sent: members that
// already hold JSON (a verdict, a card's records) are taken as they are,
// where fromVariantMap copies each of them deeply through another
// representation and back. The same object, hence the same bytes.
QJsonObject jsonObjectOf(const QVariantMap& map);

} // namespace manager
