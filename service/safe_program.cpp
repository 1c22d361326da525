// Programming with its safety net: the steps around the write, on one
// connection held from the first read to the reset.

#include <cstdio>
#include <new>

#include "service/flows.h"

#include "protocol/sbep_requests.h"

namespace tolvan {
namespace {

// Fills a pattern holding two %s; snprintf cuts any text beyond 255 characters.
std::string formatted(const char* pattern, const std::string& a, const std::string& b)
{
    char text[256];
    std::snprintf(text, sizeof text, pattern, a.c_str(), b.c_str());
    return text;
}

// Eight upper-case hex digits, zero padded: 0x1A2B gives 00001A2B.
std::string tempCompHex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

// Serial number first, then Temp Comp, on the run's own connection; the check after each read lets
// a requested stop land between them.
RadioIdentity CommandFlows::readIdentity(cominit& connection)
{
    RadioIdentity id;
    radioStorage storage;
    char serial[SBEPRadioSerialNoRequest::kSerialLength + 1] = {};
    operations_.readSerialNumber(storage, serial, connection);
    checkStop();
    operations_.readTempComp(storage, connection);
    checkStop();
    id.serial = serial;
    id.tempComp = static_cast<std::uint32_t>(storage.getTempCompValue());
    return id;
}

// *range counts up before each read, so when a read throws it names the 1-based range that failed;
// each copy keeps the range's address and length.
void CommandFlows::readRanges(cominit& connection, const std::vector<ArchiveRecord>& ranges,
                              std::vector<ArchiveRecord>& out, int* range)
{
    out.clear();
    *range = 0;
    for (const ArchiveRecord& r : ranges) {
        checkStop();
        ++*range;
        ArchiveRecord copy;
        copy.address = r.address;
        copy.length = r.length;
        copy.data.resize(r.data.size());
        connection.sbep.readMemory(copy.data.data(), static_cast<int>(r.address), static_cast<unsigned>(r.data.size()));
        out.push_back(std::move(copy));
    }
}

// The starting estimate: the archive's totalBytes for the write, plus one image read each for
// backup and verify. Example: totalBytes 5000 over a 4096-byte image with both steps gives 13192.
// The write step later replaces it with what is left.
long CommandFlows::safetyNetBytes(const ArchiveCheck& archive, const SafeRunOptions& options)
{
    const long image = imageBytes(memoryImage(archive.records));
    return archive.totalBytes + (options.backup ? image : 0) + (options.verify ? image : 0);
}

FlowResult CommandFlows::programWithSafetyNet(const ArchiveCheck& archive, const SafeRunOptions& options,
                                              SafeRunReport* report)
{
    SafeRunReport local;
    SafeRunReport& rep = report ? *report : local;
    rep = SafeRunReport{};
    // A bad archive is refused before the progress window or the port is opened.
    if (!archive.ok) {
        rep.failedAt = SafeRunReport::Step::Open;
        reporter_.message(texts::kCannotProgram, texts::kError, MessageKind::Exclamation);
        return failure(FlowResult::Outcome::Refused, nullptr, archive.message());
    }
    const std::vector<ArchiveRecord> image = memoryImage(archive.records);
    rep.imageBytes = imageBytes(image);
    const long total = safetyNetBytes(archive, options);

    reporter_.progressStart(texts::kProgressTitle);
    FlowResult result;
    ProgressShare share(reporter_, total);
    // Closes the progress window, shows the failure box and returns result, captured by reference,
    // so whatever was assigned to result just before is what the caller gets.
    auto end = [&](const char* text) {
        reporter_.progressEnd();
        reporter_.message(text, texts::kError, MessageKind::Exclamation);
        return result;
    };

    std::unique_ptr<cominit> connection = open(result);
    if (!connection) {
        rep.failedAt = SafeRunReport::Step::Open;
        return end(texts::kCannotProgram);
    }
    result.devicePath = connection->devicePath();
    // Each completed frame advances the share, and every frame first asks for a stop, so
    // FlowInterrupted is thrown only between frames.
    connection->sbep.frameDone = [&](unsigned bytes) { share.add(bytes); };
    connection->sbep.beforeFrame = [this] { checkStop(); };
    // Where a failure happened: the step, the archive record or image range, the address.
    SafeRunReport::Step step = SafeRunReport::Step::Identity;
    // record: the 1-based archive record being written; range: the 1-based image range readRanges
    // reached.
    int record = 0;
    int range = 0;
    std::vector<ArchiveRecord> read;
    // The message names the step under way: no backup has started while the identity is read.
    const char* failText = texts::kCannotProgram;
    // What the read-back compares: the memory the written frames cover.
    std::vector<ArchiveRecord> checked = image;
    try {
        share.show();
        reporter_.phase(texts::kPhaseIdentity);
        rep.before = readIdentity(*connection);
        // The caller hears the identity before the serial number check, so even a wrong radio is
        // named.
        if (options.identified)
            options.identified(rep.before);

        if (!options.requiredSerial.empty() && rep.before.serial != options.requiredSerial) {
            rep.failedAt = SafeRunReport::Step::WrongRadio;
            result = failure(FlowResult::Outcome::Refused, nullptr,
                             formatted(texts::kWrongRadioDetail, rep.before.serial, options.requiredSerial));
            result.devicePath = connection->devicePath();
            // Only reads have happened, so the connection is closed without a reset.
            connection.reset();
            return end(texts::kWrongRadio);
        }

        if (options.backup) {
            step = SafeRunReport::Step::Backup;
            failText = texts::kCannotBackUp;
            reporter_.phase(texts::kPhaseBackup);
            readRanges(*connection, image, read, &range);
            step = SafeRunReport::Step::SaveBackup;
            std::string error;
            // A missing saveBackup counts as a failed save, so the write is not reached.
            rep.backupPath = options.saveBackup ? options.saveBackup(read, rep.before, &error) : std::string();
            if (rep.backupPath.empty()) {
                rep.failedAt = step;
                result = failure(FlowResult::Outcome::Failed, nullptr, error.empty() ? "no place to save it" : error);
                result.devicePath = connection->devicePath();
                connection.reset();
                return end(texts::kCannotBackUp);
            }
        }

        step = SafeRunReport::Step::Write;
        failText = texts::kCannotProgram;
        // Only what the read of this very connection found different is
        // written; frames are cut as the whole-record write cuts them.
        const unsigned frameBytes = connection->sbep.maxDataPerFrame;
        // Skipping frames needs this connection's backup read; with full or without a backup,
        // every frame is planned.
        const bool compare = options.backup && !options.full;
        const WritePlan plan = planWrite(archive.records, image, compare ? &read : nullptr, frameBytes);
        checked = plan.written;
        rep.framesTotal = plan.frames;
        rep.framesSkipped = plan.frames - plan.framesToWrite;
        rep.framesWritten = 0;
        rep.bytesWritten = 0;
        // Re-bases the total on what is left: the planned write plus a read-back of only the
        // written ranges. Example: with 4096 bytes done, 512 to write and 512 to read back, the
        // total becomes 5120, so skipped frames do not hold the bar short of 100%.
        share.leaves(plan.bytesToWrite + (options.verify ? imageBytes(checked) : 0));
        reporter_.phase(texts::kPhaseWrite);
        for (std::size_t i = 0; i < archive.records.size(); ++i) {
            checkStop();
            // Counted before the write so a failure names this record; a record with no runs is
            // counted as well.
            ++record;
            const ArchiveRecord& r = archive.records[i];
            for (const FrameRun& run : plan.runs[i]) {
                connection->sbep.writeMemory(r.data.data() + run.offset, static_cast<int>(r.address + run.offset),
                                             static_cast<unsigned>(run.length));
                // Counted after each call returns, so after a failure the report holds only
                // completed runs.
                rep.framesWritten += framesOf(run.length, frameBytes);
                rep.bytesWritten += run.length;
            }
        }
        connection->sbep.closeWrites();

        if (options.verify) {
            step = SafeRunReport::Step::Verify;
            failText = texts::kCannotVerify;
            reporter_.phase(texts::kPhaseVerify);
            // The frames not written were read moments ago on this connection.
            readRanges(*connection, checked, read, &range);
        }

        step = SafeRunReport::Step::IdentityAfter;
        failText = texts::kCannotProgram;
        reporter_.phase(texts::kPhaseIdentity);
        rep.after = readIdentity(*connection);
    } catch (...) {
        // currentFailure turns the exception in flight into the result; any other exception leaves
        // this function.
        result = currentFailure();
    }

    // Any failure inside the try ends here without a radio reset, leaving the radio as the failed
    // step left it.
    if (!result.ok()) {
        rep.failedAt = step;
        result.devicePath = connection->devicePath();
        std::string where;
        if (step == SafeRunReport::Step::Identity) {
            where = texts::kIdentityReadFailed;
        } else if (step == SafeRunReport::Step::IdentityAfter) {
            where = texts::kIdentityReReadFailed;
        } else {
            // The connection's last address; during the write the record counter names the record,
            // while backup and verify read image ranges, which recordAt maps back to the last
            // record writing that address.
            result.address = connection->sbep.currentAddress;
            result.record = step == SafeRunReport::Step::Write ? record : recordAt(archive.records, result.address);
            where = "record " + std::to_string(result.record) + " of " + std::to_string(archive.records.size())
                + ", address " + hexAddress(result.address);
            if (step == SafeRunReport::Step::Verify)
                where = std::string(texts::kVerifyReadFailed) + "; " + where;
        }
        // Where it happened is appended to any detail currentFailure already gave.
        result.detail = result.detail.empty() ? where : result.detail + "; " + where;
        connection.reset();
        return end(failText);
    }

    if (options.verify) {
        // Both lists hold the same ranges, since read was read from checked.
        rep.differences = differences(checked, read);
        if (!rep.differences.empty()) {
            rep.failedAt = SafeRunReport::Step::Verify;
            const DiffRange& first = rep.differences.front();
            result = failure(FlowResult::Outcome::Failed, nullptr, "");
            result.devicePath = connection->devicePath();
            result.address = first.address;
            result.record = recordAt(archive.records, first.address);
            char text[160];
            // The first differing byte on each side; every DiffRange holds at least one byte.
            std::snprintf(text, sizeof text, texts::kFirstDifference, hexAddress(first.address).c_str(), result.record,
                          first.radio[0], first.archive[0]);
            result.detail = text;
            // No reset: the radio stays in programming mode for a retry or a restore.
            connection.reset();
            return end(texts::kVerifyDiffers);
        }
        rep.verified = true;
    }

    // An identity the run changed fails it, with the serial number and Temp Comp changes reported
    // separately, and the radio is not reset.
    if (!(rep.after == rep.before)) {
        rep.failedAt = SafeRunReport::Step::IdentityAfter;
        std::string what;
        if (rep.after.serial != rep.before.serial)
            what = formatted(texts::kSerialChanged, rep.before.serial, rep.after.serial);
        if (rep.after.tempComp != rep.before.tempComp)
            what += (what.empty() ? "" : "; ")
                + formatted(texts::kTempCompChanged, tempCompHex(rep.before.tempComp), tempCompHex(rep.after.tempComp));
        result = failure(FlowResult::Outcome::Failed, nullptr, what);
        result.errorClass = "";
        result.devicePath = connection->devicePath();
        connection.reset();
        return end(texts::kCannotProgram);
    }

    // Shown outright, so the window ends at 100 whatever the share showed last.
    reporter_.progress(100, std::string("100") + texts::kProgressDone);
    reporter_.progressEnd();
    reporter_.message(texts::kProgrammed, texts::kNote, MessageKind::Information);
    reporter_.status(texts::kCodeplugStatus);
    if (options.verify)
        reporter_.message(texts::kVerified, texts::kNote, MessageKind::Information);
    // The reset comes after the boxes, each of which returns only once closed; a failure in it is
    // ignored because the result is already final.
    try {
        connection->sbep.reset();
    } catch (...) {
        // Verified and reported; a reset that fails changes nothing.
    }
    connection.reset();
    return result;
}

}  // namespace tolvan
