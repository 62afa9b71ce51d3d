#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// The device's QR master key comes from a key file provisioned on the device:
// its 16 bytes written as 32 hexadecimal characters, white space around them
// allowed. The key never appears in a log line.
class QrMasterKey
{
public:
    static constexpr int Size = 16;
    static const QString DefaultFile; // "/etc/vek/qr_master.key"

    // The key file the decryptor loads its key from. Takes effect only when
    // set before the first decryption: the key is loaded once per process.
    static void setFile(const QString& path);
    static QString file();

    // Reads and checks the key file at path into key. A missing, unreadable
    // or malformed file, or an all-zero key, logs one critical line naming
    // the path (never the content), leaves key empty and returns false.
    static bool read(const QString& path, std::vector<unsigned char>& key);

    // Parses a key file's content; false (key empty) unless it is exactly 32
    // hexadecimal characters after trimming white space.
    static bool parse(const QByteArray& content, std::vector<unsigned char>& key);
};
