#pragma once
// One radio operation as the service history keeps it, and the questions
// asked of the history.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvan::history {

// The commands a row may name; the query option accepts only these.
inline const std::vector<std::string>& commandNames()
{
    static const std::vector<std::string> names = {"program",     "verify",       "backup",        "restore",
                                                   "serial-read", "serial-write", "tempcomp-read", "tempcomp-write",
                                                   "prune"};
    return names;
}

inline constexpr const char* kSucceeded = "succeeded";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kRefused = "refused";
inline constexpr const char* kInterrupted = "interrupted";

// Empty texts, a negative byte count and a zero error code are stored as NULL.
struct Record {
    std::string id;  // random, unique: a row moved twice from the pending file is stored once
    std::int64_t startedMs = 0;  // UTC, milliseconds since 1970
    std::int64_t endedMs = 0;
    std::string host;
    std::string user;
    std::string program;
    std::string programVersion;
    std::string device;
    std::string deviceById;
    std::string serial;
    std::string command;
    std::string archivePath;
    std::string archiveSha256;
    std::int64_t archiveBytes = -1;
    std::string backupPath;
    std::string verifyResult;
    std::string tempCompBefore;
    std::string tempCompAfter;
    std::string outcome;
    std::string errorClass;
    int errorCode = 0;
    std::string cause;
    // program, restore: frames of the archive written and left out because
    // the radio held them already, and the data bytes written; -1: unknown.
    std::int64_t framesWritten = -1;
    std::int64_t framesSkipped = -1;
    std::int64_t bytesWritten = -1;

    std::int64_t durationMs() const { return endedMs - startedMs; }
    bool operator==(const Record&) const = default;
};

struct Query {
    std::string serial;
    std::optional<std::int64_t> sinceMs;  // inclusive
    std::optional<std::int64_t> untilMs;  // exclusive
    std::string command;
    bool failedOnly = false;  // every outcome but succeeded
    std::string outcome;      // only this outcome; empty: any
    long limit = 0;           // 0: all
};

// 32 hexadecimal digits: 128 random bits from the kernel. Throws
// std::system_error when the kernel gives none.
std::string newRecordId();
// "2026-01-31T12:00:00.000Z"
std::string utcText(std::int64_t ms);
std::int64_t nowMs();

}  // namespace tolvan::history
