#pragma once
// The backups on this computer and, with a PostgreSQL history, the shared
// ones of every bench, newest first: all of them (Backups), or one radio's
// (Restore Radio...). The window only chooses (a shared backup is fetched and
// checked into this bench's folder first); the restore itself is the
// caller's, with its safety net.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "service/backup_sharing.h"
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
inline constexpr const char* kBench = "Bench";
inline constexpr const char* kKept = "Kept";
inline constexpr const char* kKeptLocal = "this bench";
inline constexpr const char* kKeptShared = "shared";
inline constexpr const char* kKeptBoth = "this bench, shared";
inline constexpr const char* kSharedToo = "Shared: %1";
inline constexpr const char* kFetchFailed = "Cannot restore this backup";
inline constexpr const char* kWarning = "Backups";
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
    // sharing: the shared backups (the process's when null; none when it has none).
    explicit BackupsWindow(const std::string& serial = {}, QWidget* parent = nullptr,
                           BackupSharing* sharing = nullptr);

    void refresh();
    // Newest first.
    const std::vector<CatalogEntry>& entries() const { return entries_; }
    // What the last refresh could not read or move (a server away).
    const std::vector<std::string>& warnings() const { return warnings_; }
    QTableWidget* table() const { return table_; }
    // The backup chosen by the technician, empty when none (per-radio form).
    const std::string& chosen() const { return chosen_; }
    void choose(int row);

    // How a backup that cannot be had is told (tests replace the box).
    using ProblemNote = std::function<void(QWidget* parent, const QString& text)>;
    void setProblemNote(ProblemNote note) { note_ = std::move(note); }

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
    // The file to restore from for the entry, fetching a shared one; empty after saying why.
    std::string fileFor(const CatalogEntry& entry);

    BackupSharing* sharing_ = nullptr;
    std::unique_ptr<BackupSharing> none_;
    std::vector<CatalogEntry> entries_;
    std::vector<std::string> warnings_;
    std::string chosen_;
    QLabel* folder_ = nullptr;
    QTableWidget* table_ = nullptr;
    FileChooser chooseFile_;
    FolderOpener openFolder_;
    ProblemNote note_;
};

}  // namespace tolvan
