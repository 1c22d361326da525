#pragma once
// A backup saved on this bench goes to the shared backups too when the
// service history is on a PostgreSQL server; the list of backups, restore by
// serial number and pruning see both places. No Qt.

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_check.h"
#include "history/location.h"
#include "history/shared_backups.h"
#include "service/backup_store.h"

namespace tolvan {

namespace sharing_texts {
// %s: the backup's id, then why the server cannot be read.
inline constexpr const char* kServerNeeded = "Cannot fetch shared backup %s: %s";
inline constexpr const char* kNoBackupWithId = "No backup %s";
// %s: id, serial, the stored SHA-256 and the bytes' own.
inline constexpr const char* kBackupAltered =
    "Shared backup %s of radio %s is damaged: its bytes no longer match their SHA-256 (stored %s, bytes %s); "
    "it is not used";
inline constexpr const char* kBackupNotArchive = "Shared backup %s of radio %s holds no readable archive; it is not used";
// %s: why the server could not be read; the list shows this bench's backups only.
inline constexpr const char* kSharedListUnreadable = "shared backups cannot be listed (%s); this bench's backups only";
// %s: why this bench's backups folder cannot take the fetched backup.
inline constexpr const char* kCannotKeepFetched = "Cannot save the fetched backup in this bench's backups folder: %s";
}  // namespace sharing_texts

// One a process; share() may be called from several radios' workers at once.
class BackupSharing {
public:
    explicit BackupSharing(history::Location where, history::StoreOptions options = {});
    ~BackupSharing();

    // Whether there is a server to share with (the history is PostgreSQL).
    bool active() const { return where_.engine == history::Location::Engine::Postgres; }
    const history::Location& location() const { return where_; }
    const std::string& queuePath() const { return queuePath_; }

    // The server, connected on first use; nothing, with *why set, when it
    // cannot be reached (tried once a process: a dead server is not waited for twice).
    history::SharedBackups* server(std::string* why);
    // Stores a backup just saved on this bench, or queues it; warnings.
    std::vector<std::string> share(const history::SharedBackup& backup);
    // Moves queued backups to the server when there are any; warnings.
    std::vector<std::string> moveQueued();
    // Whether anything waits in the queue.
    bool hasQueued() const;

private:
    history::SharedBackups* connected(std::string* why);  // with mutex_ held
    void moveQueuedTo(history::SharedBackups& server, std::vector<std::string>& warnings);  // with mutex_ held

    std::mutex mutex_;
    history::Location where_;
    history::StoreOptions options_;
    std::string queuePath_;
    std::unique_ptr<history::SharedBackups> server_;
    std::string failure_;
};

// The shared form of a backup this bench saved: image and info as given to backupText.
history::SharedBackup sharedBackupOf(const std::vector<ArchiveRecord>& image, const BackupInfo& info,
                                     const std::string& programVersion);
BackupInfo backupInfoOf(const history::SharedBackup& backup);

enum class FetchProblem { None, HashMismatch, NotAnArchive };
// The backup file a fetched backup makes (the same text its bench saved), or
// empty with *problem set: its bytes no longer match their SHA-256, or they
// are no archive. *actualSha256 gets the bytes' own hash.
std::string backupFileText(const history::SharedBackup& backup, FetchProblem* problem, std::string* actualSha256);

// One backup as the list shows it: on this bench, shared, or both.
struct CatalogEntry {
    std::string id;         // empty for an older local backup that names none
    std::string serial;
    std::int64_t takenMs = 0;
    std::string archiveName;
    long bytes = -1;        // codeplug bytes; -1 when the file cannot be read
    std::string host;       // the bench that took it (a local-only backup: this bench)
    std::string localPath;  // empty when it is not on this bench
    bool shared = false;
    std::string sha256;     // shared ones

    bool local() const { return !localPath.empty(); }
};
// Local and shared together, oldest first; a backup in both places once.
std::vector<CatalogEntry> mergeBackups(const std::vector<BackupEntry>& local,
                                       const std::vector<history::SharedBackup>& shared, const std::string& thisHost);

// This bench's backups and, when the history is on a server, the shared
// ones (after moving what waited in the queue), oldest first; only radio
// serial's when it is not empty. warnings: what could not be read or moved.
// *sharedRead: whether the server's were read.
std::vector<CatalogEntry> backupCatalog(const std::string& serial, BackupSharing& sharing,
                                        std::vector<std::string>* warnings, bool* sharedRead = nullptr);

// The backup file a shared backup fetched and checked makes: its bytes, or
// empty with *problem set (server away, no such backup, damaged bytes).
// *fetched gets the backup as stored.
std::string fetchChecked(const std::string& id, BackupSharing& sharing, history::SharedBackup* fetched,
                         std::string* problem);

// A file on this bench that holds the chosen backup, to restore from: a local
// one as it is; a shared one fetched, checked against its SHA-256 and saved
// in this bench's backups folder (*fetchedTo names the new file). Empty with
// *problem set when it cannot be had; nothing unchecked is ever kept.
std::string backupFileFor(const CatalogEntry& entry, BackupSharing& sharing, std::string* problem,
                          std::string* fetchedTo = nullptr);

// The process's sharing, set once by the program that opens the history (the
// desktop); null when there is none.
void setProcessBackupSharing(BackupSharing* sharing);
BackupSharing* processBackupSharing();

struct PruneRule {
    std::optional<long> keep;           // keep each radio's newest N
    std::optional<long> olderThanDays;  // remove what is older than this
};
// The entries to remove, by index: beyond each radio's newest `keep` and (when
// both are given) older than the days; never a radio's newest backup.
std::vector<std::size_t> pruneChoice(const std::vector<CatalogEntry>& entries, const PruneRule& rule,
                                     std::int64_t nowMs);

}  // namespace tolvan
