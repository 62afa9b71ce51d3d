#pragma once

#include "services/PrinterManagerPrivate.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

// Client of the ticket-printer service: follows its status and info and
// gives the printer's health. It sends nothing to the printer.
class PrinterManager : public QObject
{
    Q_OBJECT
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;

    explicit PrinterManager(manager::MqttClient* client, QObject* parent = nullptr);
    ~PrinterManager() override;

    PrinterManagerPrivate::Status getStatus() const;
    PrinterManagerPrivate::Info infoStruct() const;
    QString serviceStatus() const;

signals:
    void statusChanged();
    void printPageResponse(const QVariantMap& response);

private:
    PrinterManagerPrivate* const d_ptr;
    Q_DECLARE_PRIVATE(PrinterManager)
};
