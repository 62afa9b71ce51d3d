#pragma once

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace Message {

// One passenger-information message of the on-board unit: an audio
// announcement with its texts, the window in which it may play and how often
// it repeats. A plain value; only the last-played time changes after
// construction. Stored as a JSON file beside its audio file.
class Passenger
{
public:
    // Never fails: missing or ill-typed keys give the epoch, 0 or empty.
    explicit Passenger(const QJsonObject& json = QJsonObject());

    QDateTime getActivation() const { return m_activation; }
    QDateTime getExpiry() const { return m_expiry; }
    QDateTime getLastPlayed() const { return m_lastPlayed; }
    void setLastPlayed(const QDateTime& lastPlayed) { m_lastPlayed = lastPlayed; }

    QString getPassengerAudioFilepath() const { return m_passengerAudioLink; }
    // The audio file's name without folder and extension.
    QString getName() const { return m_name; }
    int getId() const { return m_id; }
    int getRepeatMin() const { return m_repeat; }

    // The message's JSON form, read back by the constructor (last played,
    // name and path are not part of it).
    QJsonDocument toJson() const;

    // Writes the JSON form as <audio folder>/<name>.json, replacing the file.
    // The audio link comes from outside, so the file is written only when
    // the audio file lies directly in the configured messages folder
    // ("announcer/messages_dir"), where the announcer reloads and removes
    // the files; false when refused or when the file cannot be opened.
    bool store() const;

private:
    // The file store() writes: the audio folder joined with name + ".json".
    QString storagePath() const;
    // Why the audio link may not decide where store() writes; empty when
    // it may.
    QString refusalReason(const QString& messagesFolder) const;

    QDateTime m_activation;
    QDateTime m_expiry;
    QString m_passengerAudioLink;
    QString m_sender;
    QStringList m_passengerTexts;
    QStringList m_texts;
    QString m_name;
    QString m_path;
    int m_id = 0;
    int m_repeat = 0; // minutes
    QDateTime m_lastPlayed;
};

} // namespace Message

Q_DECLARE_METATYPE(Message::Passenger)
