#pragma once
// The backups on this computer, newest first: all of them (Backups), or one
// radio's (Restore Radio...). The window only chooses; the restore itself is
// the caller's, with its safety net.

#include <functional>
#include <string>
#include <vector>

#include <QDialog>

#include "service/backup_store.h"

class QPushButton;
class QTableWidget;
class QLabel;

namespace tolvan {

namespace backups_texts {
inline constexpr const char* kTitle = "Backups";
inline constexpr const char* kRestoreTitle = "Restore Radio %1";
inline constexpr const char* kFolder = "Folder: %1";
inline constexpr const char* kNone = "No backups in %1";
inline constexpr const char* kNoneFor = "No backups of radio %1 in %2";
inline constexpr const char* kTime = "Time";
inline constexpr const char* kSerial = "Serial No.";
inline constexpr const char* kArchive = "Archive";
inline constexpr const char* kBytes = "Bytes";
inline constexpr const char* kPath = "Path";
inline constexpr const char* kRestore = "&Restore";
inline constexpr const char* kOtherFile = "&Other File...";
inline constexpr const char* kOpenFolder = "Open &Folder";
inline constexpr const char* kRefresh = "Re&fresh";
inline constexpr const char* kClose = "Close";
inline constexpr const char* kCancel = "Cancel";
inline constexpr const char* kOtherFileTitle = "Restore a Backup";
inline constexpr const char* kOtherFileFilter = "Tolvan Archive Files (*.tvn);;All files (*)";
inline constexpr const char* kTableName = "backups";
}  // namespace backups_texts

class BackupsWindow : public QDialog {
    Q_OBJECT

public:
    // serial empty: every backup, a window that stays; otherwise that radio's,
    // a chooser that closes once one is chosen.
    explicit BackupsWindow(const std::string& serial = {}, QWidget* parent = nullptr);

    void refresh();
    const std::vector<BackupEntry>& entries() const { return entries_; }
    QTableWidget* table() const { return table_; }
    // The backup chosen by the technician, empty when none (per-radio form).
    const std::string& chosen() const { return chosen_; }
    void choose(int row);

    using FileChooser = std::function<QString(QWidget* parent)>;
    void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
    // How a folder is opened on the desktop (tests replace it).
    using FolderOpener = std::function<void(const QString& folder)>;
    void setFolderOpener(FolderOpener opener) { openFolder_ = std::move(opener); }

signals:
    // The every-backup form: restore this one.
    void restoreRequested(const QString& path);

private:
    void restoreSelected();
    void otherFile();
    void openSelectedFolder();

    std::string serial_;
    std::string root_;
    std::vector<BackupEntry> entries_;
    std::string chosen_;
    QLabel* folder_ = nullptr;
    QTableWidget* table_ = nullptr;
    FileChooser chooseFile_;
    FolderOpener openFolder_;
};

}  // namespace tolvan
