#pragma once

// Fixtures of the QR tests: throw-away master keys, payloads enciphered here
// with OpenSSL the way a ticket issuer does, and a recorder of log lines.

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QStringList>
#include <QtGlobal>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace QrTestSupport {

inline QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), size);
    return bytes;
}

inline bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Block padding as the issuer applies it: N bytes of value N, 1 to 8.
inline QByteArray pad(const QByteArray& plain)
{
    const int n = 8 - plain.size() % 8;
    return plain + QByteArray(n, static_cast<char>(n));
}

// Three-key triple-DES ECB without padding; encrypt or decrypt.
inline QByteArray tdesEcb(const QByteArray& key, const QByteArray& data, bool encrypt)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    QByteArray out(data.size() + 8, '\0');
    int length = 0;
    int final = 0;
    EVP_CipherInit_ex(ctx, EVP_des_ede3_ecb(), nullptr,
                      reinterpret_cast<const unsigned char*>(key.constData()), nullptr,
                      encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
                     reinterpret_cast<const unsigned char*>(data.constData()), data.size());
    EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + length, &final);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(length + final);
    return out;
}

// The scanned text of a ticket: head and tail (4 bytes each) around the
// ciphertext of block (a multiple of 8 bytes) under master + head + tail.
inline QByteArray payloadText(const QByteArray& master, const QByteArray& block,
                              const QByteArray& head, const QByteArray& tail)
{
    const QByteArray key = master + head + tail;
    return (head + tdesEcb(key, block, true) + tail).toBase64();
}

// Records every message and hands it on to the handler installed before
// (QtTest's, so that QTest::ignoreMessage keeps working).
class MessageRecorder
{
public:
    MessageRecorder() { s_previous = qInstallMessageHandler(&MessageRecorder::handle); }
    ~MessageRecorder() { qInstallMessageHandler(s_previous); }

    static void clear()
    {
        QMutexLocker locker(&mutex());
        records().clear();
    }
    // Every text recorded since the recorder was installed, clear() or not.
    static QStringList history()
    {
        QMutexLocker locker(&mutex());
        return allTexts();
    }
    // How many messages of that type had exactly that text.
    static int count(QtMsgType type, const QString& text)
    {
        QMutexLocker locker(&mutex());
        int n = 0;
        for (const auto& record : records()) {
            if (record.first == type && record.second == text)
                ++n;
        }
        return n;
    }
    // How many messages of that type were recorded.
    static int count(QtMsgType type)
    {
        QMutexLocker locker(&mutex());
        int n = 0;
        for (const auto& record : records()) {
            if (record.first == type)
                ++n;
        }
        return n;
    }

private:
    using Record = QPair<QtMsgType, QString>;

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        {
            QMutexLocker locker(&mutex());
            records().append(Record(type, text));
            allTexts().append(text);
        }
        if (s_previous)
            s_previous(type, context, text);
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QList<Record>& records()
    {
        static QList<Record> r;
        return r;
    }
    static QStringList& allTexts()
    {
        static QStringList t;
        return t;
    }
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace QrTestSupport
