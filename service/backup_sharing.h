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

struct PruneRule {
    std::optional<long> keep;           // keep each radio's newest N
    std::optional<long> olderThanDays;  // remove what is older than this
};
// The entries to remove, by index: beyond each radio's newest `keep` and (when
// both are given) older than the days; never a radio's newest backup.
std::vector<std::size_t> pruneChoice(const std::vector<CatalogEntry>& entries, const PruneRule& rule,
                                     std::int64_t nowMs);

}  // namespace tolvan
