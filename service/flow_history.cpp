/*
 * Turns each radio command flow into one history row. FlowHistory::begin stamps the start time,
 * the program and the named device. The caller then adds what it already knows, such as the
 * archive digest, serial, Temp Comp, backup and verification. finish fills in end time, host,
 * user, outcome, error and cause, and hands the row to the shared recorder. RecordedFlows wraps
 * CommandFlows so that each call follows begin, flow, finish when a history is present and only
 * runs the flow otherwise; a process-wide atomic pointer lets desktop windows find the single
 * history.
 */
#include "service/flow_history.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "archive/file_module.h"
#include "history/bench_host.h"
#include "history/device_name.h"
#include "link/device_map.h"
#include "service/account_names.h"
#include "service/cause_line.h"
#include "history/sha256.h"

namespace tolvan {

namespace {

std::string hostName() { return history::benchHost(); }

// The COM port the flow's connection settled on; what com.ini names now when
// the flow opened none (refused before the port).
std::string comIniDevice(const FlowResult& result)
{
    // A flow that opened a port reports its number. Otherwise com.ini is read now, and a negative
    // id there falls back to port 0.
    if (result.comPort >= 0)
        return comDevicePath(result.comPort);
    fileModule m;
    return comDevicePath(std::max(m.readComPortId(), 0));
}

const char* outcomeText(FlowResult::Outcome o)
{
    switch (o) {
    case FlowResult::Outcome::Success:
        return history::kSucceeded;
    case FlowResult::Outcome::Refused:
        return history::kRefused;
    case FlowResult::Outcome::Failed:
        return history::kFailed;
    case FlowResult::Outcome::Interrupted:
        return history::kInterrupted;
    }
    // Reached only for a value outside the four enumerators; such a row is recorded as failed.
    return history::kFailed;
}

}  // namespace

std::string tempCompRecordText(unsigned value)
{
    char text[16];
    // %08X pads to eight upper-case digits, so 0x1A2B becomes "00001A2B".
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

FlowHistory::FlowHistory(history::Recorder& recorder, HistoryContext context, Warn warn)
    : recorder_(recorder), context_(std::move(context)), warn_(std::move(warn))
{
}

FlowHistory::Operation FlowHistory::begin(const std::string& command) const
{
    Operation op;
    op.row.startedMs = history::nowMs();
    op.row.command = command;
    op.row.program = context_.program;
    op.row.programVersion = context_.programVersion;
    op.row.device = context_.devicePath;
    return op;
}

void FlowHistory::setArchive(Operation& op, const std::string& path)
{
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    // When no absolute path can be formed, the path is kept as given; otherwise "." and ".." are
    // folded, so /a/b/../c.dat becomes /a/c.dat.
    op.row.archivePath = ec ? path : absolute.lexically_normal().string();
    // An archive that cannot be digested leaves hash and size unset, and the row is still
    // recorded.
    if (const auto d = history::digestFile(path)) {
        op.row.archiveSha256 = d->sha256;
        op.row.archiveBytes = d->bytes;
    }
}

void FlowHistory::finish(Operation& op, const FlowResult& result)
{
    // Counted before anything can throw, so a row whose recording fails still counts as finished.
    ++rows_;
    try {
        history::Record& r = op.row;
        // Drawn here, where a kernel that gives no random bits is only a warning.
        if (r.id.empty())
            r.id = history::newRecordId();
        r.endedMs = history::nowMs();
        if (r.endedMs < r.startedMs)
            r.endedMs = r.startedMs;  // the clock was set back meanwhile
        r.host = hostName();
        r.user = effectiveUserName();
        // The device the connection actually opened replaces the one the command named.
        if (!result.devicePath.empty())
            r.device = result.devicePath;
        r.deviceById = history::stableDeviceName(r.device);
        r.outcome = outcomeText(result.outcome);
        // A serial the caller put into the row wins over one given to noteSerial.
        if (r.serial.empty())
            r.serial = serial_;
        r.errorCode = result.errorCode;
        r.errorClass = result.errorClass;
        // Empty here only when neither the command nor the connection named a device.
        if (r.device.empty())
            r.device = comIniDevice(result);
        // The lines the command line prints beneath a failure, one per line.
        r.cause = causeText(result, context_.devicePath);
        // The recorder's warnings are passed on one at a time; they are dropped when no warn
        // callback was given.
        for (const std::string& w : recorder_.record(r))
            if (warn_)
                warn_(w);
    } catch (const std::exception& e) {
        if (warn_)
            warn_(std::string("history: ") + e.what());
    }
}

RecordedFlows::RecordedFlows(Reporter& reporter, ConnectionFactory connect, FlowHistory* history)
    : flows_(reporter, std::move(connect)), history_(history)
{
}

FlowResult RecordedFlows::run(FlowHistory::Operation& op, const std::function<FlowResult()>& flow)
{
    // The flow runs first, and its result is returned unchanged whatever the history does.
    const FlowResult r = flow();
    if (history_)
        history_->finish(op, r);
    return r;
}

FlowResult RecordedFlows::programCodeplug(const ArchiveCheck& archive, const std::string& archivePath)
{
    FlowHistory::Operation op;
    // Without a history the operation stays default-built and is never recorded.
    if (history_) {
        op = history_->begin("program");
        FlowHistory::setArchive(op, archivePath);
    }
    return run(op, [&] { return flows_.programCodeplug(archive); });
}

FlowResult RecordedFlows::programCodeplug(const fileModule& archive, const std::string& archivePath)
{
    // The loaded buffer is checked first so it takes the same path as the command line's archive.
    return programCodeplug(checkArchive(archive), archivePath);
}

FlowResult RecordedFlows::programWithSafetyNet(const std::string& command, const ArchiveCheck& archive,
                                               const std::string& archivePath, const SafeRunOptions& options,
                                               SafeRunReport* report)
{
    FlowHistory::Operation op;
    if (history_) {
        op = history_->begin(command);
        FlowHistory::setArchive(op, archivePath);
    }
    SafeRunReport own;
    // The row needs the report even when the caller passes none, so a local one stands in.
    SafeRunReport& rep = report ? *report : own;
    const FlowResult r = flows_.programWithSafetyNet(archive, options, &rep);
    if (history_) {
        using Step = SafeRunReport::Step;
        // What the run read of the radio: its identity first, again at the end.
        const bool readBefore = rep.failedAt == Step::None || rep.failedAt > Step::Identity;
        // After values count only for a completed run, or for one that failed at the final
        // identity read yet filled some field of the after identity so it differs from a default
        // RadioIdentity.
        const bool readAfter = rep.failedAt == Step::None
            || (rep.failedAt == Step::IdentityAfter && !(rep.after == RadioIdentity{}));
        if (readBefore) {
            op.row.serial = rep.before.serial;
            op.row.tempCompBefore = tempCompRecordText(rep.before.tempComp);
        }
        if (readAfter) {
            op.row.tempCompAfter = tempCompRecordText(rep.after.tempComp);
            // A different serial after the run replaces the one read before, so the row names the
            // radio that answered last.
            if (rep.after.serial != rep.before.serial)
                op.row.serial = rep.after.serial;
        }
        op.row.backupPath = rep.backupPath;
        // A negative total means the write stage never counted frames, so the frame and byte
        // fields stay unset.
        if (rep.framesTotal >= 0) {
            op.row.framesWritten = rep.framesWritten;
            op.row.framesSkipped = rep.framesSkipped;
            op.row.bytesWritten = rep.bytesWritten;
        }
        // With verification disabled the verdict is "skipped"; a failure without differences, such
        // as a broken link, leaves it empty.
        if (!options.verify)
            op.row.verifyResult = "skipped";
        else if (rep.verified)
            op.row.verifyResult = "matches";
        else if (!rep.differences.empty())
            op.row.verifyResult = "differs";
        history_->finish(op, r);
    }
    return r;
}

FlowResult RecordedFlows::verifyCodeplug(const ArchiveCheck& archive, const std::string& archivePath,
                                         std::vector<DiffRange>* differences)
{
    FlowHistory::Operation op;
    if (history_) {
        op = history_->begin("verify");
        FlowHistory::setArchive(op, archivePath);
    }
    std::vector<DiffRange> own;
    std::vector<DiffRange>& diffs = differences ? *differences : own;
    const FlowResult r = flows_.verifyCodeplug(archive, &diffs);
    if (history_) {
        // Only a comparison that was made has a verdict; a broken line has none.
        if (r.ok())
            op.row.verifyResult = "matches";
        else if (!diffs.empty())
            op.row.verifyResult = "differs";
        history_->finish(op, r);
    }
    return r;
}

FlowResult RecordedFlows::readSerialNumber(std::string* serial)
{
    FlowHistory::Operation op;
    if (history_)
        op = history_->begin("serial-read");
    std::string text;
    const FlowResult r = flows_.readSerialNumber(&text);
    if (serial)
        *serial = text;
    if (history_) {
        // Only a read that succeeded puts the serial into the row.
        if (r.ok())
            op.row.serial = text;
        history_->finish(op, r);
    }
    return r;
}

FlowResult RecordedFlows::writeSerialNumber(const std::string& text)
{
    FlowHistory::Operation op;
    if (history_)
        op = history_->begin("serial-write");
    const FlowResult r = flows_.writeSerialNumber(text);
    if (history_) {
        if (r.ok())
            op.row.serial = text;  // what the radio now answers
        history_->finish(op, r);
    }
    return r;
}

FlowResult RecordedFlows::readTempComp(radioStorage& storage)
{
    FlowHistory::Operation op;
    if (history_)
        op = history_->begin("tempcomp-read");
    const FlowResult r = flows_.readTempComp(storage);
    if (history_) {
        if (r.ok())
            op.row.tempCompBefore = tempCompRecordText(static_cast<unsigned>(storage.getTempCompValue()));
        history_->finish(op, r);
    }
    return r;
}

FlowResult RecordedFlows::writeTempComp(const std::string& text, const std::string& before)
{
    FlowHistory::Operation op;
    if (history_) {
        op = history_->begin("tempcomp-write");
        op.row.tempCompBefore = before;
    }
    const FlowResult r = flows_.writeTempComp(text);
    if (history_) {
        if (r.ok()) {
            // Upper-cased to match tempCompRecordText, so "00ab12cd" is recorded as "00AB12CD".
            std::string upper = text;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            op.row.tempCompAfter = upper;
        }
        history_->finish(op, r);
    }
    return r;
}

namespace {
// Holds only a pointer and does not own it; the caller keeps the history alive while it is set.
// Null means windows record nothing.
std::atomic<FlowHistory*> g_processHistory{nullptr};
}  // namespace

void setProcessHistory(FlowHistory* history) { g_processHistory.store(history); }

FlowHistory* processHistory() { return g_processHistory.load(); }

}  // namespace tolvan
