/*
 * Maps a Record onto the columns of the current table layout and back again. columns(), values()
 * and fromValues() share one column order, so an index means the same column in all three, and
 * columnList() and placeholders() build their SQL from that same list. Empty texts and the unknown
 * markers of numbers become NULL on the way in and come back as the Record defaults on the way
 * out. idAfterConflict derives a replacement id from a row's content.
 */
#include "history/schema.h"

#include "history/sha256.h"

namespace tolvan::history {

namespace schema {

namespace {

Value text(const std::string& s)
{
    Value v;
    if (!s.empty()) {
        v.kind = Value::Kind::Text;
        v.s = s;
    }
    return v;
}

// Callers pass null for values that mean unknown (a negative count, a zero error code), so those
// are stored as NULL rather than as the number.
Value integer(std::int64_t i, bool null = false)
{
    Value v;
    if (!null) {
        v.kind = Value::Kind::Int;
        v.i = i;
    }
    return v;
}

}  // namespace

const std::vector<std::string>& columns()
{
    static const std::vector<std::string> c = {
        "id",           "started_ms",     "ended_ms",      "duration_ms",   "host",           "user_name",
        "program",      "program_version", "device",       "device_by_id",  "serial",         "command",
        "archive_path", "archive_sha256", "archive_bytes", "backup_path",   "verify_result",  "tempcomp_before",
        "tempcomp_after", "outcome",      "error_class",   "error_code",    "cause",
        "frames_written", "frames_skipped", "bytes_written",
    };
    return c;
}

std::string placeholders(const char* mark)
{
    std::string marks;
    // There is one mark per column, numbered from 1: with mark "$" and the 26 columns, this gives
    // "$1, $2, ..., $26".
    for (std::size_t i = 1; i <= columns().size(); ++i)
        marks += (i > 1 ? ", " : "") + std::string(mark) + std::to_string(i);
    return marks;
}

std::string columnList()
{
    std::string list;
    for (const auto& c : columns())
        list += (list.empty() ? "" : ", ") + c;
    return list;
}

std::vector<Value> values(const Record& r)
{
    return {
        text(r.id),          integer(r.startedMs),   integer(r.endedMs),      integer(r.durationMs()),
        text(r.host),        text(r.user),           text(r.program),         text(r.programVersion),
        text(r.device),      text(r.deviceById),     text(r.serial),          text(r.command),
        text(r.archivePath), text(r.archiveSha256),  integer(r.archiveBytes, r.archiveBytes < 0),
        text(r.backupPath),  text(r.verifyResult),   text(r.tempCompBefore),  text(r.tempCompAfter),
        text(r.outcome),     text(r.errorClass),     integer(r.errorCode, r.errorCode == 0),
        text(r.cause),
        integer(r.framesWritten, r.framesWritten < 0), integer(r.framesSkipped, r.framesSkipped < 0),
        integer(r.bytesWritten, r.bytesWritten < 0),
    };
}

std::string idAfterConflict(const std::vector<Value>& row, int attempt)
{
    // Every value with its kind and length, so that no two rows read alike.
    std::string content = std::to_string(attempt);
    for (const Value& v : row) {
        content += '\n' + std::to_string(static_cast<int>(v.kind)) + ':';
        if (v.kind == Value::Kind::Int)
            content += std::to_string(v.i);
        else if (v.kind == Value::Kind::Text)
            content += std::to_string(v.s.size()) + ':' + v.s;
    }
    // Gives 32 hex digits, the same length as a new record id.
    return sha256Hex(content).substr(0, 32);
}

Record fromValues(const std::vector<Value>& v)
{
    // A NULL value, or one of another kind, reads back as the Record default: an empty text, 0 for
    // the times and the error code, and -1 for the counts. Index 3, duration_ms, is skipped
    // because durationMs() recomputes it.
    auto s = [&](std::size_t i) { return v[i].kind == Value::Kind::Text ? v[i].s : std::string(); };
    auto n = [&](std::size_t i, std::int64_t null) { return v[i].kind == Value::Kind::Int ? v[i].i : null; };
    Record r;
    r.id = s(0);
    r.startedMs = n(1, 0);
    r.endedMs = n(2, 0);
    r.host = s(4);
    r.user = s(5);
    r.program = s(6);
    r.programVersion = s(7);
    r.device = s(8);
    r.deviceById = s(9);
    r.serial = s(10);
    r.command = s(11);
    r.archivePath = s(12);
    r.archiveSha256 = s(13);
    r.archiveBytes = n(14, -1);
    r.backupPath = s(15);
    r.verifyResult = s(16);
    r.tempCompBefore = s(17);
    r.tempCompAfter = s(18);
    r.outcome = s(19);
    r.errorClass = s(20);
    r.errorCode = static_cast<int>(n(21, 0));
    r.cause = s(22);
    r.framesWritten = n(23, -1);
    r.framesSkipped = n(24, -1);
    r.bytesWritten = n(25, -1);
    return r;
}

}  // namespace schema
}  // namespace tolvan::history
