#pragma once
// The Service menu: programming with its safety net, verify, back up,
// restore, the backups, the service history, serial devices and the host
// check, on the same flows as the command line. Radio work goes through
// RadioWork, so the lock rules of every other radio command hold.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "service/desktop_settings.h"
#include "service/flows.h"
#include "service/safety_net.h"
// Complete for the QPointer accessors.
#include "service/ui/backups_window.h"
#include "service/ui/differences_window.h"
#include "service/ui/history_window.h"
#include "service/ui/host_check_window.h"
#include "service/ui/serial_devices_window.h"

class QAction;
class QWidget;

namespace tolvan {

class TTolvan_ideMDIClient;

class ServiceCommands : public QObject {
    Q_OBJECT

public:
    // safetyNetItem: the checkable menu item, set from the user's settings.
    ServiceCommands(TTolvan_ideMDIClient* client, QAction* safetyNetItem, ConnectionFactory connect,
                    std::string settingsPath = desktopSettingsPath());
    ~ServiceCommands() override;

    bool safetyNet() const { return settings_.safetyNet; }
    // The item was toggled: remembered for the next start.
    void CmSafetyNet();
    // Program Radio Codeplug with identity, backup, write, read-back, identity.
    void programWithSafetyNet();
    void CmVerifyRadio();
    void CmBackUpRadio();
    void CmRestoreRadio();
    void CmBackups();
    void CmServiceHistory();
    void CmSerialDevices();
    void CmCheckComputer();

    // Restores the backup at path with the safety net; a backup of another
    // radio only after the warning that names both serial numbers.
    void restoreBackup(const std::string& path);

    // Where Back Up Radio saves: the radio's backups, a file the technician
    // chose (its path as bytes), or nowhere when they cancelled.
    struct BackupTarget {
        enum class Kind { Cancelled, Backups, File };
        Kind kind = Kind::Cancelled;
        std::string path;
    };
    using BackupTargetChooser = std::function<BackupTarget(QWidget* parent)>;
    static BackupTarget askBackupTarget(QWidget* parent);
    void setBackupTargetChooser(BackupTargetChooser chooser) { chooseTarget_ = std::move(chooser); }

    // Tests answer the restore warnings here instead of a click.
    void setWarningAnswer(std::function<bool(const QString& text)> answer) { askAnswer_ = std::move(answer); }

    DifferencesWindow* differencesWindow() const { return differences_; }
    BackupsWindow* backupsWindow() const { return backups_; }
    HistoryWindow* historyWindow() const { return history_; }
    SerialDevicesWindow* serialDevicesWindow() const { return devices_; }
    HostCheckWindow* hostCheckWindow() const { return hostCheck_; }

private:
    // The safety net's run of an archive (program or restore); requiredSerial
    // empty for any radio. *restoreFrom: the backup to put back when the
    // technician asked for it in the failure box.
    static BackupShare sharedBackups();
    FlowResult safeRun(const char* command, const ArchiveCheck& archive, const std::string& archivePath,
                       const std::string& requiredSerial, SafeRunReport* report, std::string* restoreFrom);
    void showDifferences(const ArchiveCheck& archive, const std::vector<DiffRange>& diffs);
    // The warning before a restore the radio's serial number does not vouch for.
    bool askAnyway(const QString& text);
    template <typename W>
    void raise(W* window);

    TTolvan_ideMDIClient* client_;
    QAction* safetyNetItem_;
    ConnectionFactory connect_;
    std::string settingsPath_;
    DesktopSettings settings_;
    QPointer<DifferencesWindow> differences_;
    QPointer<BackupsWindow> backups_;
    QPointer<HistoryWindow> history_;
    QPointer<SerialDevicesWindow> devices_;
    QPointer<HostCheckWindow> hostCheck_;
    std::function<bool(const QString&)> askAnswer_;
    BackupTargetChooser chooseTarget_ = &ServiceCommands::askBackupTarget;
};

}  // namespace tolvan
