#pragma once

#include "inspection/InspectorResult.h"
#include "inspection/RfidInspectorFactory.h"
#include "media/cards/RfidCardFactory.h"
#include "runtime/Configuration.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <map>
#include <memory>

class DBManager;
class RfidInspector;
class RfidManager;

namespace manager {
class MqttClient;
}

// The inspection mode: a card held to the reader is read and judged by the
// inspector of its format, never written (an EMV card's document goes back
// to the reader only so that the reader can close its transaction). Owns a
// card-reader client of its own; the orchestrator switches between
// validation and inspection by blocking one client's signals or the other's.
// Main thread only.
class CardInspector : public QObject
{
    Q_OBJECT
public:
    CardInspector(manager::MqttClient* client, DBManager& db, QObject* parent = nullptr);
    ~CardInspector() override;

    // While blocked, no card read of the own reader client reaches here.
    void blockRfidSignals(bool block);

signals:
    void inspectedCard(InspectorResult res);
    void cardInspectionError();

private slots:
    void onCardAutoread(QVariantMap card);

private:
    void initCardInspectors();
    void onRfidError(const QVariantMap& error);
    void sendInspectionError();
    void setLeds(bool red, bool green, bool blue, bool yellow);

    Configuration m_configuration;
    DBManager& m_db;
    RfidManager* m_reader;
    // One inspector per configured template that has one, for the process's life.
    std::map<QString, std::unique_ptr<RfidInspector>> m_inspectors;
    RfidCardFactory m_cardFactory;
    RfidInspectorFactory m_inspectorFactory;
};
