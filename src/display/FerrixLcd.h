#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVariantMap>

namespace manager {
class MqttClient;
}

class FerrixLcdPrivate;

// Client of the passenger LCD board service (a 128 x 64 display and an RGB
// LED). It renders screen descriptions to PNG, stores them in the board's
// numbered banks, shows a bank, clears and switches the display, plays LED
// patterns, and keeps the board's last status and info. Every request is
// fire-and-forget: nothing waits for, reads or repeats an answer.
//
// Main thread only.
class FerrixLcd : public QObject
{
    Q_OBJECT
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;

    // An image file centred, unscaled, in a box (inclusive pixel rectangle).
    struct Symbol {
        QString path;
        QRect rect;
    };

    // A text laid out in a box with Qt alignment flags; "\n" breaks lines.
    struct Text {
        QString text;
        QRect rect;
        QFont font;
        int flags = 0;
    };

    // One screen: symbols first, then texts, each in list order. A
    // default-constructed screen has the invalid size -1 x -1.
    struct Screen {
        QSize size;
        QList<Symbol> symbols;
        QList<Text> texts;

        bool isEmpty() const { return symbols.isEmpty() && texts.isEmpty(); }
    };

    struct Status {
        bool active = false;
        int uptime = 0;
        bool service = false;
        QString serviceStatus;
    };

    struct Info {
        QString firmwareVersion;
        QString hardwareId;
        QString hardwareVersion;
        QString type;
        QString version;
    };

    // Subscribes at once to the board's status and info topics; the client
    // makes the subscriptions again after every connection.
    explicit FerrixLcd(manager::MqttClient* client, QObject* parent = nullptr);
    ~FerrixLcd() override;

    Status statusStruct() const;
    Info infoStruct() const;

public slots:
    void lcdOn();
    void lcdOff();
    void lcdClear();
    void lcdStoreScreen(int bankId, const FerrixLcd::Screen& screen, bool compressed = true);
    void lcdStoreImage(int bankId, const QString& filename, const QSize& size = QSize(128, 64),
                       bool compressed = true);
    void lcdStoreImage(int bankId, const QImage& image, bool compressed = true);
    void lcdShowScreen(int bankId, const QRect& box = QRect(0, 0, 128, 64));
    void lcdDumpScreen(const FerrixLcd::Screen& screen, const QString& path, const QString& name);
    void ledPlay(const QColor& color);

signals:
    void status(const QVariantMap& status);
    void info(const QVariantMap& info);

private:
    FerrixLcdPrivate* const d_ptr;
    Q_DECLARE_PRIVATE(FerrixLcd)
};

Q_DECLARE_METATYPE(FerrixLcd::Screen)
