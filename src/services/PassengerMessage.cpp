/*
 * Reads a passenger message from its JSON form, writes it back, and stores it as a file beside its
 * audio file. The helpers in the anonymous namespace turn missing or ill-typed JSON values into 0,
 * the epoch or empty lists, so the constructor never fails. The constructor splits the audio link
 * into a folder and a name without extension, and storagePath() and refusalReason() both build on
 * those two parts. store() reads the messages folder from the configuration on each call, refuses
 * links that would put the file elsewhere, and reports success only after every byte is written
 * and flushed.
 */
#include "services/PassengerMessage.h"

#include "runtime/Configuration.h"
#include "runtime/Utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QVariant>

#include <cmath>
#include <limits>

namespace {

// Registering at static initialisation lets Message::Passenger travel in QVariant and queued
// signals under this name; the constructor names the constant so the registration is not dropped
// as unused.
const int kPassengerMetaType = qRegisterMetaType<Message::Passenger>("Message::Passenger");

const QString PassengerMessageTag = QStringLiteral("[announcer/message] ");

// Milliseconds since the epoch from a JSON number or a string of digits;
// anything else, a negative value or one past the 64-bit range reads 0.
qint64 millisecondsFrom(const QJsonValue& value)
{
    constexpr double limit = 9223372036854775807.0; // 2^63, the first double past qint64
    if (value.isDouble()) {
        // A number such as 1700000000000.4 rounds to 1700000000000; -5 reads 0.
        const double number = value.toDouble();
        // Written as !(number >= 0) so that NaN, which fails every comparison, also reads 0.
        if (!(number >= 0) || number >= limit)
            return 0;
        return qint64(std::llround(number));
    }
    if (value.isString()) {
        bool ok = false;
        // Parsed as unsigned so the check below can compare against the qint64 maximum;
        // "9223372036854775808" parses but is one past it and reads 0.
        const qulonglong number = value.toString().toULongLong(&ok, 10);
        if (!ok || number > qulonglong(std::numeric_limits<qint64>::max()))
            return 0;
        return qint64(number);
    }
    return 0;
}

// A JSON number holding an int; 0 otherwise.
int intFrom(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // The negated form also turns NaN into 0; the bounds keep the cast below defined.
    if (!(number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()))
        return 0;
    // The cast truncates toward zero, so 2.9 gives 2 and -2.9 gives -2.
    return int(number);
}

// Every element as text: strings as they are, numbers and booleans as their
// text, arrays, objects and null as empty text.
QStringList textsFrom(const QJsonValue& value)
{
    QStringList texts;
    // A value that is not an array gives an empty array here, and so an empty list.
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array)
        texts.append(element.toVariant().toString());
    return texts;
}

QJsonArray arrayOf(const QStringList& texts)
{
    QJsonArray array;
    for (const QString& text : texts)
        array.append(text);
    return array;
}

} // namespace

namespace Message {

// Both times are read as UTC milliseconds; a missing key gives the epoch, never an invalid date.
Passenger::Passenger(const QJsonObject& json)
    : m_activation(QDateTime::fromMSecsSinceEpoch(
          millisecondsFrom(json.value(QLatin1String("activateat"))), Qt::UTC))
    , m_expiry(QDateTime::fromMSecsSinceEpoch(
          millisecondsFrom(json.value(QLatin1String("expiretime"))), Qt::UTC))
    , m_passengerAudioLink(json.value(QLatin1String("passengeraudiolink")).toString())
    , m_sender(json.value(QLatin1String("sender")).toString())
    , m_passengerTexts(textsFrom(json.value(QLatin1String("passengertext"))))
    , m_texts(textsFrom(json.value(QLatin1String("txt"))))
    , m_id(intFrom(json.value(QLatin1String("id"))))
    , m_repeat(intFrom(json.value(QLatin1String("repeat"))))
    , m_lastPlayed(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC))
{
    Q_UNUSED(kPassengerMetaType);
    const std::string link = m_passengerAudioLink.toStdString();
    const QString fileName = QString::fromStdString(Utils::getFilenameFromFilepath(link));
    // lastIndexOf cuts only the last extension: "news.v2.wav" gives the name "news.v2", and a file
    // name without a dot stays whole.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    m_name = dot < 0 ? fileName : fileName.left(dot);
    m_path = QString::fromStdString(Utils::getPathFromFilepath(link));
}

QJsonDocument Passenger::toJson() const
{
    QJsonObject json;
    // Timestamps go out as numbers, which millisecondsFrom reads back unchanged.
    json.insert(QStringLiteral("activateat"), m_activation.toMSecsSinceEpoch());
    json.insert(QStringLiteral("expiretime"), m_expiry.toMSecsSinceEpoch());
    json.insert(QStringLiteral("passengeraudiolink"), m_passengerAudioLink);
    json.insert(QStringLiteral("sender"), m_sender);
    json.insert(QStringLiteral("id"), m_id);
    json.insert(QStringLiteral("repeat"), m_repeat);
    json.insert(QStringLiteral("passengertext"), arrayOf(m_passengerTexts));
    json.insert(QStringLiteral("txt"), arrayOf(m_texts));
    return QJsonDocument(json);
}

QString Passenger::storagePath() const
{
    // Uses the audio link's own folder, so the JSON lands beside the audio file; refusalReason()
    // is what keeps that folder inside the messages folder.
    return QString::fromStdString(Utils::combinePath(
        m_path.toStdString(), (m_name + QStringLiteral(".json")).toStdString()));
}

QString Passenger::refusalReason(const QString& messagesFolder) const
{
    // The checks run in this order, and the first that applies gives the reason.
    if (m_passengerAudioLink.isEmpty())
        return QStringLiteral("the audio link is empty");
    if (messagesFolder.isEmpty())
        return QStringLiteral("no messages folder is configured");
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // The raw link is split on both separator kinds before any cleaning, because QDir::cleanPath
    // below folds ".." segments away and the comparison alone would then let a climbing link
    // through.
    if (m_passengerAudioLink.split(separators).contains(QStringLiteral("..")))
        return QStringLiteral("the audio link climbs out of its folder");
    if (m_name.isEmpty())
        return QStringLiteral("the audio link names no file");
    // Cleaning both sides makes "/m/" and "/m" equal; the equality is exact, so a file in a
    // subfolder of the messages folder is refused.
    if (QDir::cleanPath(m_path) != QDir::cleanPath(messagesFolder))
        return QStringLiteral("the audio file is not in ") + messagesFolder;
    return QString();
}

bool Passenger::store() const
{
    // The messages folder belongs to the announcer; read by key, like every
    // setting, at each use.
    const QString messagesFolder =
        Configuration().get(QStringLiteral("announcer/messages_dir")).toString();
    // Refusal is decided before any file is opened, so a refused message never truncates an
    // existing file.
    const QString reason = refusalReason(messagesFolder);
    if (!reason.isEmpty()) {
        qWarning().noquote().nospace() << PassengerMessageTag << "WARNING: Not storing message " << m_id
                                       << " with audio link '" << m_passengerAudioLink
                                       << "': " << reason;
        return false;
    }

    const QString fileName = storagePath();
    QFile file(fileName);
    // Truncate replaces any earlier file for the same name completely.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCritical().noquote().nospace() << PassengerMessageTag << "Could not open file " << fileName;
        return false;
    }
    const QByteArray text = toJson().toJson(QJsonDocument::Indented);
    // A full disk must not pass for a stored message.
    if (file.write(text) != text.size() || !file.flush()) {
        qCritical().noquote().nospace() << PassengerMessageTag << "Could not write file " << fileName;
        return false;
    }
    // Reached only after the write and flush both succeeded.
    file.close();
    return true;
}

} // namespace Message
