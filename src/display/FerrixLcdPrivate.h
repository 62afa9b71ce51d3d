#pragma once

#include "display/FerrixLcd.h"
#include "runtime/Configuration.h"
#include "runtime/SettingsBound.h"

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QRgb>

#include <map>
#include <tuple>
#include <utility>

class FerrixLcdPrivate : public QObject
{
    Q_OBJECT
public:
    explicit FerrixLcdPrivate(manager::MqttClient* client);

    FerrixLcd::Status statusStruct() const { return m_status; }
    FerrixLcd::Info infoStruct() const { return m_info; }

    // The screen drawn on a white RGB image of its size: symbols centred and
    // unscaled in their boxes, then texts in black. Null for an invalid size.
    static QImage renderScreen(const FerrixLcd::Screen& screen);
    // The PNG file of the image; empty when the image is null.
    static QByteArray encodePng(const QImage& image);
    // The preview file name of a screen name: ".png" added, blanks and
    // parentheses made "_", all lower case.
    static QString previewFileName(const QString& name);
    // What decides a store request of a screen: the bank, the compression
    // flag, the screen's size, each symbol's file (path, size and time of
    // change) and box, each text with its box, font and flags.
    static QByteArray storeKey(int bankId, const FerrixLcd::Screen& screen, bool compressed);

public slots:
    void lcdOn();
    void lcdOff();
    void lcdClear();
    void lcdStoreScreen(int bankId, const FerrixLcd::Screen& screen, bool compressed);
    void lcdStoreImage(int bankId, const QString& filename, const QSize& size, bool compressed);
    void lcdStoreImage(int bankId, const QImage& image, bool compressed);
    void lcdShowScreen(int bankId, const QRect& box);
    void lcdDumpScreen(const FerrixLcd::Screen& screen, const QString& path, const QString& name);
    void ledPlay(const QColor& color);

    void onReceived(const QByteArray& data, const QByteArray& topic);

signals:
    void status(const QVariantMap& status);
    void info(const QVariantMap& info);

private:
    QString base() const;
    // The "lcd/store/buffer" document of the image in compact JSON; empty,
    // with a warning, when the image has no PNG encoding.
    static QByteArray storeBufferPayload(int bankId, const QImage& image, int width, int height,
                                         bool compressed);
    static const QByteArray& emptyDocumentText();
    void publishRpcRequest(const char* method, const QJsonObject& document);
    // Publishes to the method's next request topic, e.g. "<base>/lcd/clear/request/7".
    void publishRpcPayload(const char* method, const QByteArray& payload);
    void handleStatus(const QJsonObject& document);
    void handleInfo(const QJsonObject& document);

    manager::MqttClient* const m_client;
    Configuration m_configuration;
    // Shared by every method and never reset: the board tells requests apart by it.
    int m_requestCounter = 1;
    FerrixLcd::Status m_status;
    FerrixLcd::Info m_info;
    // Store requests of the screens stored last, by bank, compression and
    // screen key: rendering and PNG encoding cost more than all the rest of
    // a verdict on the main thread, and passengers see few distinct screens.
    static constexpr int StoreRequestsKept = 24;
    QCache<QByteArray, QByteArray> m_storeRequests{StoreRequestsKept};
    // "led/play" requests by colour: each verdict blinks one of a few colours.
    static constexpr int LedRequestsKept = 16;
    QHash<QRgb, QByteArray> m_ledPlayRequests;
    // "lcd/draw/bitmap" requests by bank and box.
    using DrawKey = std::tuple<int, int, int, int, int>;
    static constexpr std::size_t DrawRequestsKept = 16;
    std::map<DrawKey, QByteArray> m_drawRequests;
    // The base path with the "/" a method follows ("" when the base is empty).
    manager::SettingsBound<QByteArray> m_requestRoot;
    // The status and info topics onReceived() tells apart.
    manager::SettingsBound<std::pair<QString, QString>> m_incoming;
};
