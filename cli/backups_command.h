#pragma once
// `tolvan backups`: the backups of this bench and the shared ones together,
// one written to a file, old ones pruned; and which backup `tolvan restore
// --serial S` programs back.

#include <optional>
#include <string>

#include "service/backup_sharing.h"

namespace tolvan::cli {

// backups [SERIAL] [--json]: the exit status.
int backupsList(const std::string& serial, bool json, BackupSharing& sharing);
// backups export ID FILE: the exit status.
int backupsExport(const std::string& id, const std::string& file, bool json, BackupSharing& sharing);
// backups prune: the exit status.
int backupsPrune(const PruneRule& rule, bool dryRun, bool json, BackupSharing& sharing);

struct RestoreChoice {
    std::string serial;
    std::string at;  // the newest taken at or before this time
    std::string id;
};
// The backup file restore --serial programs: a local one as it is, a shared
// one fetched, checked against its SHA-256 and saved in this bench's backups
// folder. 0 with *path set, or the exit status after saying why.
int backupForRestore(const RestoreChoice& choice, bool json, BackupSharing& sharing, std::string* path);

}  // namespace tolvan::cli
