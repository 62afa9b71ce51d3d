#pragma once

#include "display/FerrixLcd.h"
#include "runtime/Configuration.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>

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
    void storeBuffer(int bankId, const QImage& image, int width, int height, bool compressed);
    void publishRpcRequest(const QString& method, const QJsonObject& document);
    void handleStatus(const QJsonObject& document);
    void handleInfo(const QJsonObject& document);

    manager::MqttClient* const m_client;
    Configuration m_configuration;
    // Shared by every method and never reset: the board tells requests apart by it.
    int m_requestCounter = 1;
    FerrixLcd::Status m_status;
    FerrixLcd::Info m_info;
};
