#pragma once

// Shared by every fuzz target: silent logging (a warning per rejected input
// would slow the fuzzer down a hundredfold), the input as Qt sees it, and a
// lazily made QCoreApplication for code that needs one.

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vekfuzz {

inline void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    static const bool verbose = qEnvironmentVariableIsSet("VEK_FUZZ_LOG");
    if (verbose || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (type == QtFatalMsg)
        std::abort();
}

// Installs the silent message handler; call from LLVMFuzzerInitialize.
inline void init()
{
    qInstallMessageHandler(messageHandler);
}

// A QCoreApplication for the whole run (timers, event loops, settings). It is
// never destroyed: at exit Qt's own globals (the SQL connection registry) are
// gone before function statics would be, unlike in main() of the program.
inline QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "vek-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* const app = new QCoreApplication(argc, argv);
    return *app;
}

// The input as a peer delivers it: an owned, terminated copy.
inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

// Qt 5.15's JSON parser leaks the earlier value when an object repeats a key
// whose value was an object or array (QJsonDocument::fromJson, outside our
// code; LeakSanitizer cannot name it, Qt has no frame pointers). Targets skip
// such inputs: the parsed object equals one without the repeated key, so no
// path of our code is lost. Keys that Qt may read differently from their
// bytes (escapes, control characters, a zero byte ends the key for Qt, bytes
// outside ASCII) count as repeats whenever their object has another key.
inline bool hasRepeatedJsonKey(const QByteArray& text)
{
    struct Level
    {
        bool object;
        std::set<std::string> keys;
        bool escapedKey = false;
    };
    std::vector<Level> levels;
    bool expectKey = false;
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const char c = text.at(i);
        if (c == '"') {
            int end = i + 1;
            bool escaped = false;
            while (end < size && text.at(end) != '"') {
                const auto byte = static_cast<unsigned char>(text.at(end));
                if (byte < 0x20 || byte >= 0x80)
                    escaped = true;
                if (byte == '\\') {
                    escaped = true;
                    ++end;
                }
                ++end;
            }
            if (!levels.empty() && levels.back().object && expectKey) {
                Level& level = levels.back();
                if ((escaped || level.escapedKey) && !level.keys.empty())
                    return true;
                level.escapedKey = level.escapedKey || escaped;
                if (!level.keys.insert(std::string(text.constData() + i + 1, end - i - 1)).second)
                    return true;
                expectKey = false;
            }
            i = end;
        } else if (c == '{' || c == '[') {
            levels.push_back(Level{c == '{', {}, false});
            expectKey = c == '{';
        } else if (c == '}' || c == ']') {
            if (!levels.empty())
                levels.pop_back();
            expectKey = false;
        } else if (c == ',') {
            expectKey = !levels.empty() && levels.back().object;
        } else if (c == ':') {
            expectKey = false;
        }
    }
    return false;
}

// Every number of the value replaced by extreme.
inline QJsonValue withNumbers(const QJsonValue& value, double extreme)
{
    if (value.isDouble())
        return QJsonValue(extreme);
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = withNumbers(it.value(), extreme);
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i)
            array[i] = withNumbers(array.at(i), extreme);
        return array;
    }
    return value;
}

// Sums and differences of outside amounts overflow at the ends of the int
// range, and a byte-mutating fuzzer seldom writes such numbers into two
// places at once. So every fourth input length has all its numbers set to
// INT_MAX, and every fourth to INT_MIN (the choice is part of the input, so
// a finding replays as it was found).
inline QJsonDocument extremesOf(const QJsonDocument& document, size_t size)
{
    if (size % 4 > 1)
        return document;
    const double extreme = size % 4 == 0 ? 2147483647.0 : -2147483648.0;
    if (document.isObject())
        return QJsonDocument(withNumbers(document.object(), extreme).toObject());
    if (document.isArray())
        return QJsonDocument(withNumbers(document.array(), extreme).toArray());
    return document;
}

// The input read as a JSON document's top-level object (numbers possibly at
// the extremes); false when it is not one (the message layers drop such
// payloads before any parser).
inline bool jsonObject(const uint8_t* data, size_t size, QJsonObject* object)
{
    const QByteArray text = bytes(data, size);
    if (hasRepeatedJsonKey(text))
        return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    *object = extremesOf(document, size).object();
    return true;
}

// The input as the bytes of a stored JSON file: unchanged, or written anew
// with its numbers at the extremes (see extremesOf) when it parses.
inline QByteArray jsonFileBytes(const uint8_t* data, size_t size)
{
    const QByteArray text = bytes(data, size);
    if (size % 4 > 1 || hasRepeatedJsonKey(text))
        return text;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return text;
    return extremesOf(document, size).toJson(QJsonDocument::Compact);
}

} // namespace vekfuzz
