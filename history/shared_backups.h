#pragma once
// Backups kept on the PostgreSQL server of the service history, so that a
// radio's backup taken on one bench can be restored on another. The memory
// bytes of a radio are stored once per SHA-256; each backup taken is a row of
// its own naming them. Rows that cannot reach the server wait in a queue file
// beside the history's pending rows.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/location.h"
#include "history/record.h"
#include "history/store.h"

namespace tolvan::history {

struct SharedBackup {
    std::string id;  // chosen when it was taken: a backup moved twice is stored once
    std::string serial;
    std::int64_t takenMs = 0;  // UTC, milliseconds since 1970
    std::string archiveName;
    std::string tempComp;  // eight hexadecimal digits, or empty
    std::string host;      // the bench that took it
    std::string user;
    std::string programVersion;
    std::string sha256;  // of content
    std::int64_t codeplugBytes = 0;
    std::string content;  // the memory as archive text; empty in listings

    // Whether content still is what sha256 says.
    bool intact() const;
    bool operator==(const SharedBackup&) const = default;
};

class SharedBackups {
public:
    virtual ~SharedBackups() = default;
    // All in one transaction; an id already stored is skipped, bytes already
    // stored for the radio are not stored again.
    virtual void add(const std::vector<SharedBackup>& backups) = 0;
    // Oldest first, without content; only that radio's when serial is not empty.
    virtual std::vector<SharedBackup> list(const std::string& serial) = 0;
    // With content, as stored (check intact() before using it).
    virtual std::optional<SharedBackup> fetch(const std::string& id) = 0;
    // Removes the backups, the bytes no backup names any more, and stores the
    // history rows, in one transaction; the server's refusal is a StoreError.
    virtual void remove(const std::vector<std::string>& ids, const std::vector<Record>& rows) = 0;
};

// Opens the shared backups of a PostgreSQL history (creating or migrating
// the schema), or throws StoreError.
std::unique_ptr<SharedBackups> openSharedBackups(const Location& where, const StoreOptions& options = {});

// The queue file beside the history's pending rows.
std::string backupQueuePath(const Location& where);

std::string toQueueLine(const SharedBackup& b);  // ends with '\n'
std::optional<SharedBackup> fromQueueLine(const std::string& line);

// Appends to the queue of where; empty, or why it could not be kept.
std::string queueBackup(const Location& where, const SharedBackup& b);

struct MovedBackups {
    std::size_t moved = 0;       // now on the server
    std::size_t unreadable = 0;  // lines left in the queue
};
// Moves every readable queued backup to the server in one transaction; when
// the server refuses, throws StoreError and leaves the queue as it was.
MovedBackups moveQueuedBackups(const Location& where, SharedBackups& shared);

}  // namespace tolvan::history
