#pragma once

#include "data/obu/Basket.h"
#include "data/obu/Route.h"
#include "data/obu/RouteProgress.h"
#include "dbservice/DBManager.h"
#include "display/Announcer.h"
#include "display/FerrixLcd.h"
#include "display/PassengerScreen.h"
#include "inspection/CardInspector.h"
#include "app/CachedJsonMember.h"
#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "runtime/SettingsBound.h"
#include "services/FerrixLpc.h"
#include "services/GpsManager.h"
#include "services/Imu.h"
#include "services/Inspector.h"
#include "services/NetworkManager.h"
#include "services/ObuManager.h"
#include "services/PISManager.h"
#include "services/PrinterManager.h"
#include "services/UIManager.h"
#include "services/UpdateManager.h"
#include "validation/Validator.h"
#include "inspection/InspectorResult.h"
#include "media/ValidatorResult.h"
#include "data/backoffice/records/Employee.h"
#include "data/backoffice/records/KeyValue.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <array>
#include <memory>
#include <tuple>
#include <utility>

// The orchestrator: builds every component, connects both brokers and keeps
// the device state that decides which readers run and what the touch UI
// shows. Main thread only.
class VEKPrivate : public QObject
{
    Q_OBJECT
public:
    // What the device can do now. Handlers edit a copy and emit
    // stateChanged(); onStateChanged() decides whether the copy is kept.
    struct State
    {
        int screenId = 0;
        bool init = true;
        bool hasLocal = false;
        bool hasObu = false;
        bool hasUi = false;
        bool hasQr = false;
        bool hasRfid = false;
        bool hasRoute = false;
        bool doorsOpen = false;
        bool announcements = false;
        std::shared_ptr<tulvan::Route> route;
        std::shared_ptr<tulvan::RouteProgress> progress;
        bool rfidEnabled = false;
        bool barcodeEnabled = false;
        bool hasUser = false;
        bool ignition = true;
        bool hasEmv = false;
        bool hasNtp = false;

        // The published form: every field forEachPublishedField() names,
        // with "verdict" and "reason" (null when empty).
        QJsonObject toJson() const;
        QString verdict() const;
        QString reason() const;
        // Only what the published form shows counts as a change: the fields
        // it holds ("verdict" and "reason" follow from them), compared
        // without building it.
        bool operator!=(const State& other) const { return !(*this == other); }
        bool operator==(const State& other) const
        {
            bool same = true;
            forEachPublishedField([&](const char*, auto field) {
                same = same && this->*field == other.*field;
            });
            return same;
        }

        // Calls visit(name, &State::member) for each field of the published
        // form: every flag but the requests and the announcements. The one
        // list both the form and the comparison read.
        template <typename Visit>
        static void forEachPublishedField(Visit&& visit)
        {
            visit("screenId", &State::screenId);
            visit("init", &State::init);
            visit("hasLocal", &State::hasLocal);
            visit("hasObu", &State::hasObu);
            visit("hasUi", &State::hasUi);
            visit("hasQr", &State::hasQr);
            visit("hasRfid", &State::hasRfid);
            visit("hasRoute", &State::hasRoute);
            visit("doorsOpen", &State::doorsOpen);
            visit("hasUser", &State::hasUser);
            visit("ignition", &State::ignition);
            visit("hasEmv", &State::hasEmv);
            visit("hasNtp", &State::hasNtp);
        }
    };

    // Touch-UI screens this program asks for or acts on.
    enum Screen {
        OutOfOrderScreen = 0,
        IdleScreen = 1,
        BarcodeScanScreen = 2,
        BarcodeValidScreen = 3,
        BarcodeInvalidScreen = 4,
        CardValidScreen = 5,
        CardInvalidScreen = 6,
        CardTryAgainScreen = 7,
        PleaseWaitScreen = 8,
        AdsScreen = 9,
        MaintenanceScreen = 10,
        InspectionScreen = 11,
        PrintingScreen = 12
    };

    explicit VEKPrivate(QObject* parent = nullptr);
    ~VEKPrivate() override;

    // The announcements step of the start-up: reads "vek/voice_announcements".
    void applyVoiceAnnouncements();
    void makeConnections();
    void connectToBroker();

    const State& state() const { return m_state; }

    static bool hasError(const State& state);

signals:
    void stateChanged(VEKPrivate::State newState);

public slots:
    void getInfo();
    void getStatus();
    void getConfig();
    void publishStatusToObu();
    void requestClockStatus();
    void setBarcode(bool enabled);
    void setRfid(bool enabled);
    // The same, judged on the given state instead of the stored one.
    void setBarcode(bool enabled, const State& state);
    void setRfid(bool enabled, const State& state);
    void setDoorsStatus(bool open);

private slots:
    void onStateChanged(VEKPrivate::State newState);
    void onReceived(const QByteArray& data, const QByteArray& topic);
    void onConnected();
    void onDisconnected();
    void onError(const QString& error);
    void onObuOnlineChanged();
    void onUiStatus(const QVariantMap& status);
    void onValidatorStatus(const QVariantMap& status);
    void onRfidInfo(const QVariantMap& info);
    void onQrInfo(const QVariantMap& info);
    void onRfidStatus(const QVariantMap& status);
    void onQrStatus(const QVariantMap& status);
    void onRfidRequest(bool enabled);
    void onQrRequest(bool enabled);
    void onVehicleIgnitionChanged(bool on);
    void onScreenOffTimeout();
    void onInitTimeout();
    void onResultTimeout();
    void onRouteStarted(const tulvan::Route& route);
    void onRouteEnded();
    void onRouteProgress(const tulvan::RouteProgress& progress);
    void onClockStatusReceived(const QByteArray& data);

    // ---- Commands, verdict roads, basket and printing, inspection mode,
    // ---- device parameters and language, device-management report.
public:
    // The report as it would be sent now; every source is read afresh.
    QJsonObject deviceManagementReport();

public slots:
    void onSetConfig(const QByteArray& data, const QByteArray& topic);
    void setAnnouncements(bool on);
    void showPassengerScreenIdle();
    void publishLoginResult(const Employee::Ptr& employee);
    void sendDeviceManagementInfo();
    void setCardInspectorState(bool on);
    void onPrintError(const QString& text);

private slots:
    void onValidatorCardTransactionStarted();
    void onValidatorCardTransactionError();
    void onEmvValidationProgress();
    void onValidatedCard(const ValidatorResult& result);
    void onValidatedEMVcard(const ValidatorResult& result);
    void onScannedTicket(const ValidatorResult& result);
    void onMaintenanceQrScanned(const QJsonObject& data);
    void onFoundEmployeeCard(const QString& uid, uint employeeId);
    void onQueueBasketTimeout();
    void printingSingleTicketStarted();
    void printingSingleTicketEnded(int errorCode);
    void printingMultipleTicketsStarted();
    void printingMultipleTicketsEnded(int errorCode);
    void onPrintResultTimer();
    void onInspectedCard(const InspectorResult& result);
    void onInspectorCardTransactionError();
    void onDeviceParamChanged(const tulvan::KeyValue::Ptr& param);
    void onDeviceParamRemoved(const tulvan::KeyValue::Ptr& param);
    void onLanguageChanged(const QString& language);
    void onPISStateChanged(bool online);
    void onPISConfigChanged(const PISManager::Config& reported);

private:
    // Commands 5 to 14 of the dispatch; false when the topic is none of them.
    bool dispatchCommand(const QByteArray& data, const QByteArray& topic);
    void onBasketChanged(const QByteArray& data);
    void onInspectionState(const QByteArray& data);
    bool issueTickets(const Basket::Ptr& basket);
    // Hands the basket as it is now to the validation controller.
    void shareBasket();
    // Returns the verdict's JSON form and texts, as published.
    ValidatorResult::JsonTexts showVerdict(const ValidatorResult& result, int validScreen, int invalidScreen,
                            const char* topicKey);
    void publishEvent(const QByteArray& payload, const char* topicKey);
    void setValidatorSilenced(bool silenced);
    void enterScreenState(int screenId);
    void playSound(bool valid);
    void sendPisConfig(const PISManager::Config& config);
    // ---- end of that block.

private:
    bool isStillInitializing(const State& state) const;
    void storeAndPublish(const State& state);
    void showScreen(int screenId);
    // Logs the result screen's time-out read from the key and returns it.
    int announceResultTimeout(const char* timeoutKey);
    void startResultTimer(const char* timeoutKey);
    void applyScreenActions(const State& newState);
    void outOfOrderFor(bool route, bool clock);
    void onDeviceChanged(const Device::Ptr& device);
    void onGpioInputChanged(uint8_t pinId, uint8_t value);
    // The compact text of the status document, and its seldom changing parts.
    QByteArray statusText();
    const manager::JsonMemberText& statusDevicePart(bool* changed);
    const manager::JsonMemberText& statusObuPart(bool* changed);
    // What the status sent to the OBU is made of (vehicle, serial number,
    // verdict, reason, locale, address), as last sent.
    using ObuStatusSource = std::tuple<QString, QString, QString, QString, QString, QString>;
    ObuStatusSource obuStatusSource() const;
    QByteArray topic(const char* key) const;
    // The settings-named topics onReceived() and dispatchCommand() tell apart.
    enum IncomingTopic {
        InfoTopic,
        StatusTopic,
        ConfigTopic,
        SetConfigTopic,
        BasketChangedTopic,
        InspectionStateTopic,
        ClockTopic,
        IncomingTopicCount
    };
    const QByteArray& incomingTopic(IncomingTopic which) const;
    // On the device broker, on the topic the setting names, at vek/pub_qos:
    // the document's compact text, or a text written already.
    void publish(const QJsonObject& document, const char* topicKey, bool retain);
    void publish(const QByteArray& text, const char* topicKey, bool retain);
    int intSetting(const char* key) const;

    // Built in this order, destroyed in the reverse one.
    Configuration m_configuration;
    manager::SettingsBound<std::array<QByteArray, IncomingTopicCount>> m_incomingTopics;
    State m_state;
    Basket::Ptr m_basket;
    manager::MqttClient m_deviceBroker;
    manager::MqttClient m_obuBroker;
    ObuManager m_obu;
    Inspector m_inspector;
    FerrixLcd m_lcd;
    FerrixLpc m_lpc;
    DBManager m_db;
    Validator m_validator;
    PrinterManager m_printer;
    QJsonObject m_rfidInfo;
    QJsonObject m_qrInfo;
    QJsonObject m_rfidStatus;
    QJsonObject m_qrStatus;
    // As received: turned into JSON only for the device report.
    QVariantMap m_uiStatus;
    UIManager m_ui;
    Announcer m_announcer;
    QTimer m_screenOffTimer;
    QTimer m_deviceReportTimer;
    QTimer m_clockPollTimer;
    PISManager m_pis;
    PassengerScreen m_passengerScreen;
    GpsManager m_gps;
    Imu m_imu;
    NetworkManager m_network;
    UpdateManager m_update;
    bool m_basketQueued = false;
    CardInspector m_cardInspector;
    int m_printsRemaining = 0;
    int m_printsTotal = 0;
    // The status document's parts, each written again only when what it
    // is made of changed: a tap's screens change the state alone.
    using ObuPartSource = std::tuple<QString, QString, QString, QJsonObject, bool, bool, int, QString, QString,
                                     QString, QString, double>;
    CachedJsonMember<std::tuple<QJsonObject, QJsonObject, bool>> m_statusDevice{QStringLiteral("device")};
    CachedJsonMember<ObuPartSource> m_statusObu{QStringLiteral("obu")};
    CachedJsonMember<std::pair<std::shared_ptr<tulvan::Route>, std::shared_ptr<tulvan::RouteProgress>>>
        m_statusRoute{QStringLiteral("route")};
    // The status texts of the last states, oldest first, written with the
    // parts as they are now.
    struct StatusText {
        State state;
        bool hadRoute = false;
        QByteArray text;
    };
    static constexpr int MaxStatusTexts = 4;
    QVector<StatusText> m_statusTexts;
    QByteArray m_lastStatus;
    ObuStatusSource m_obuStatusSource;
    QTimer m_initTimer;
    QTimer* m_resultTimer;
    QTimer* m_queueBasketTimer;
    QTimer* m_printResultTimer;
};

Q_DECLARE_METATYPE(VEKPrivate::State)
