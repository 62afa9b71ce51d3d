#pragma once

#include <QObject>
#include <QVariantMap>

class VEKPrivate;

// The application object: reads the command line and the settings file,
// then builds, wires and runs every component through its orchestrator.
class VEK : public QObject
{
    Q_OBJECT
public:
    // Configuration keys of this component with their default values; the
    // configuration view unites it with every other component's table.
    static const QVariantMap Defaults;

    // Applies the command line (log options, settings file) before any
    // component is built, so that every component reads the settings file
    // actually used; then builds the orchestrator.
    explicit VEK(QObject* parent = nullptr);
    ~VEK() override;

    VEK(const VEK&) = delete;
    VEK& operator=(const VEK&) = delete;

    // The remaining start-up steps. False when the process has done its job
    // already (the save-configuration option): the caller ends with code 0
    // without running the event loop.
    bool initialize();

public slots:
    void getInfo();
    void getStatus();
    void getConfig();

private:
    bool m_saveRequested = false;
    VEKPrivate* d_ptr;
    Q_DECLARE_PRIVATE(VEK)
};
