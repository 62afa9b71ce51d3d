/*
 * Keeps the master key file's path behind a mutex and reads the key from that file as hex text.
 * read opens the file, takes at most kMaxFileSize + 1 bytes and passes them to parse, which trims
 * whitespace and decodes exactly 2 × Size hex digits. Buffers holding key material are wiped. Any
 * failure logs a critical message and leaves the key empty.
 */
#include "media/qr/QrMasterKey.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QtDebug>

#include <openssl/crypto.h>

#include <algorithm>

const QString QrMasterKey::DefaultFile = QStringLiteral("/etc/vek/qr_master.key");

namespace {

// A key file is a line of 32 characters; anything much longer is not one.
constexpr qint64 kMaxFileSize = 4096;

QMutex& fileMutex()
{
    static QMutex mutex;
    return mutex;
}

QString& filePath()
{
    // A function-local static: the path is the default until setFile changes it.
    static QString path = QrMasterKey::DefaultFile;
    return path;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The file's bytes are key material: wipe them before the buffer is freed.
void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

void QrMasterKey::setFile(const QString& path)
{
    QMutexLocker locker(&fileMutex());
    filePath() = path;
}

QString QrMasterKey::file()
{
    QMutexLocker locker(&fileMutex());
    return filePath();
}

bool QrMasterKey::parse(const QByteArray& content, std::vector<unsigned char>& key)
{
    key.clear();
    const char* begin = content.constData();
    const char* end = begin + content.size();
    // Leading and trailing whitespace is ignored, so 32 hex digits followed by a newline are
    // accepted.
    while (begin != end && isSpace(*begin))
        ++begin;
    while (end != begin && isSpace(*(end - 1)))
        --end;
    // The length must be exact: Size bytes need 2 × Size hex characters.
    if (end - begin != 2 * Size)
        return false;

    std::vector<unsigned char> bytes(Size);
    for (int i = 0; i < Size; ++i) {
        const int high = hexValue(begin[2 * i]);
        const int low = hexValue(begin[2 * i + 1]);
        if (high < 0 || low < 0) {
            // On a bad digit the partial bytes are wiped, and key stays empty from the clear
            // above.
            OPENSSL_cleanse(bytes.data(), bytes.size());
            return false;
        }
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(high << 4 | low);
    }
    // key receives a value only once every digit has been decoded.
    key.swap(bytes);
    return true;
}

bool QrMasterKey::read(const QString& path, std::vector<unsigned char>& key)
{
    key.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical().noquote().nospace() << "[qr] " << "Cannot read the QR master key file "
                                        << path << ": no QR ticket can be decrypted.";
        return false;
    }
    // Reading one byte past the limit lets the size check find an oversized file without reading
    // all of it.
    QByteArray content = file.read(kMaxFileSize + 1);
    file.close();

    const bool parsed = content.size() <= kMaxFileSize && parse(content, key);
    // The raw bytes are wiped whether or not parsing succeeded.
    wipe(content);
    if (!parsed) {
        qCritical().noquote().nospace() << "[qr] " << "The QR master key file " << path
                                        << " does not hold 32 hexadecimal characters: "
                                           "no QR ticket can be decrypted.";
        return false;
    }
    if (std::all_of(key.begin(), key.end(), [](unsigned char b) { return b == 0; })) {
        // A key of only zero bytes is refused and cleared, so loadMasterKey's size check fails.
        key.clear();
        qCritical().noquote().nospace() << "[qr] " << "The QR master key file " << path
                                        << " holds an all-zero key: no QR ticket can be decrypted.";
        return false;
    }
    qInfo().noquote().nospace() << "[qr] " << "QR master key loaded from " << path;
    return true;
}
