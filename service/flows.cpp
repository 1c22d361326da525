/*
 * Runs each radio command (program codeplug, read and write serial number, read and write Temp
 * Comp, backup and verify) over a connection made by a factory. Each turns its outcome into a
 * FlowResult plus messages to a Reporter. Each flow opens its connection through open, where a
 * failure to open becomes a Refused result; later errors become Failed or Interrupted through
 * failure and currentFailure. A stop request is polled before each record and each frame and
 * surfaces as FlowInterrupted. Verify reuses backup through a second CommandFlows with a muted
 * Reporter and then compares the memory read with the archive.
 */
#include "service/flows.h"

#include <cstdio>
#include <new>

#include "protocol/sbep_requests.h"

namespace tolvan {

namespace {

// Exact lengths that writeTempComp and writeSerialNumber accept.
constexpr int kTempCompChars = 8;
constexpr int kSerialChars = 10;

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string hexAddress(long address)
{
    char text[16];
    // At least six upper-case digits after 0x, so 0x1F00 becomes "0x001F00"; larger addresses
    // widen the field.
    std::snprintf(text, sizeof text, "0x%06lX", address);
    return text;
}

ConnectionFactory comIniConnection()
{
    // The factory's copies are the run: they share its last port read.
    auto last = std::make_shared<LastComPort>();
    return [last] { return std::make_unique<cominit>(*last); };
}

ConnectionFactory deviceConnection(const std::string& devicePath)
{
    // The path is copied into the factory, and each call opens that device afresh.
    return [devicePath] { return std::make_unique<cominit>(devicePath); };
}

CommandFlows::CommandFlows(Reporter& reporter, ConnectionFactory connect)
    : reporter_(reporter), connect_(std::move(connect))
{
}

std::string CommandFlows::tempCompText(int value)
{
    char text[34];
    // Lower-case and unpadded: 0x00AB12CD gives "ab12cd", unlike the eight upper-case digits of
    // the history.
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

void CommandFlows::checkStop() const
{
    // Without a stop callback a flow cannot be interrupted.
    if (stop_ && stop_())
        throw FlowInterrupted{};
}

FlowResult CommandFlows::failure(FlowResult::Outcome outcome, const Exception* e, const std::string& detail)
{
    FlowResult r;
    r.outcome = outcome;
    if (e) {
        r.errorCode = e->code;
        r.errorClass = errorClassName(e->code);
    }
    r.detail = detail;
    return r;
}

FlowResult CommandFlows::currentFailure()
{
    try {
        // Must run inside a catch handler: it rethrows the active exception to classify it. Types
        // other than the three caught below leave this function.
        throw;
    } catch (const Exception& e) {
        return failure(FlowResult::Outcome::Failed, &e, "");
    } catch (const FlowInterrupted&) {
        FlowResult r = failure(FlowResult::Outcome::Interrupted, nullptr, texts::kInterrupted);
        r.errorClass = texts::kInterruptedClass;
        return r;
    } catch (const std::bad_alloc&) {
        return failure(FlowResult::Outcome::Failed, nullptr, "out of memory");
    }
}

std::unique_ptr<cominit> CommandFlows::open(FlowResult& result)
{
    try {
        return connect_();
    } catch (const ComPortInUse& e) {
        // The busy port's number is kept on the result. The detail is the last open failure the
        // port layer recorded.
        result = failure(FlowResult::Outcome::Refused, &e, PosixCommunicationPort::lastOpenFailure());
        result.comPort = e.port;
    } catch (const Exception& e) {
        result = failure(FlowResult::Outcome::Refused, &e, PosixCommunicationPort::lastOpenFailure());
    } catch (const std::exception& e) {
        result = failure(FlowResult::Outcome::Refused, nullptr, e.what());
    }
    // A null return means result already holds the refusal.
    return nullptr;
}

// ---- Program Radio Codeplug ----------------------------------------------

FlowResult CommandFlows::programCodeplug(const fileModule& archive) { return programCodeplug(checkArchive(archive)); }

FlowResult CommandFlows::programCodeplug(const ArchiveCheck& archive)
{
    if (!archive.ok) {
        // Not one frame goes out for an archive that cannot be read whole.
        FlowResult r = failure(FlowResult::Outcome::Refused, nullptr, archive.message());
        reporter_.message(std::string(texts::kCannotProgram), texts::kError, MessageKind::Exclamation);
        return r;
    }

    reporter_.progressStart(texts::kProgressTitle);
    FlowResult result;
    std::unique_ptr<cominit> connection;
    int record = 0;
    // Spreads the progress display over the archive's total bytes as frames are confirmed.
    ProgressShare share(reporter_, archive.totalBytes);
    try {
        connection = open(result);
        if (!connection) {
            reporter_.progress(100, std::string("100") + texts::kProgressDone);
            reporter_.progressEnd();
            reporter_.message(texts::kCannotProgram, texts::kError, MessageKind::Exclamation);
            return result;
        }
        result.devicePath = connection->devicePath();
        // Both hooks capture locals by reference. The connection is reset before every return that
        // follows, so the hooks are gone before share and record go out of scope.
        connection->sbep.frameDone = [&](unsigned bytes) { share.add(bytes); };
        // Polling before each frame lets a stop take effect in the middle of a long record.
        connection->sbep.beforeFrame = [this] { checkStop(); };
        share.show();
        for (const ArchiveRecord& r : archive.records) {
            checkStop();
            // Counted before the write, so a failure names the 1-based record that was being sent.
            ++record;
            connection->sbep.writeMemory(r.data.data(), static_cast<int>(r.address), static_cast<unsigned>(r.length));
        }
        // Success only once the radio has confirmed every frame of the run.
        connection->sbep.closeWrites();
    } catch (...) {
        result = currentFailure();
    }

    if (!result.ok()) {
        result.record = record;
        if (connection) {
            result.devicePath = connection->devicePath();
            result.address = connection->sbep.currentAddress;
        }
        // record is 0 when the failure came before the first record, for example a refused port,
        // and then no location is added. Otherwise the detail ends like "record 3 of 10, address
        // 0x012000".
        if (result.record > 0) {
            const std::string where = "record " + std::to_string(record) + " of "
                + std::to_string(archive.records.size()) + ", address " + hexAddress(result.address);
            result.detail = result.detail.empty() ? where : result.detail + "; " + where;
        }
        reporter_.progress(100, std::string("100") + texts::kProgressDone);
        reporter_.progressEnd();
        connection.reset();
        reporter_.message(texts::kCannotProgram, texts::kError, MessageKind::Exclamation);
        return result;
    }

    reporter_.progress(100, std::string("100") + texts::kProgressDone);
    reporter_.progressEnd();
    reporter_.message(texts::kProgrammed, texts::kNote, MessageKind::Information);
    try {
        // The reset is sent only after success has been reported, and its failure is swallowed.
        connection->sbep.reset();
    } catch (...) {
        // Success is already reported; a reset that fails changes nothing.
    }
    connection.reset();
    reporter_.status(texts::kCodeplugStatus);
    return result;
}

// ---- Read S/N No. ---------------------------------------------------------

FlowResult CommandFlows::readSerialNumber(std::string* serial)
{
    FlowResult result;
    // Zero-initialised, so the text is terminated when the request writes at most kSerialLength
    // characters.
    char text[SBEPRadioSerialNoRequest::kSerialLength + 1] = {};
    {
        // The inner block scopes the connection, so it is closed before the status line is
        // reported.
        std::unique_ptr<cominit> connection = open(result);
        if (!connection) {
            reporter_.message(texts::kCannotReadSerial, texts::kError, MessageKind::Exclamation);
            return result;
        }
        result.devicePath = connection->devicePath();
        try {
            radioStorage unused;
            operations_.readSerialNumber(unused, text, *connection);
        } catch (const Exception& e) {
            FlowResult f = failure(FlowResult::Outcome::Failed, &e, "");
            f.devicePath = result.devicePath;
            connection.reset();
            reporter_.message(texts::kCannotReadSerial, texts::kError, MessageKind::Exclamation);
            return f;
        }
    }
    char status[64];
    // The status line is 64 bytes; snprintf truncates a longer formatted line instead of
    // overrunning.
    std::snprintf(status, sizeof status, texts::kSerialStatusFormat, text);
    reporter_.status(status);
    if (serial)
        *serial = text;
    return result;
}

// ---- Temp Comp ------------------------------------------------------------

FlowResult CommandFlows::readTempComp(radioStorage& storage)
{
    FlowResult result;
    std::unique_ptr<cominit> connection = open(result);
    if (connection) {
        result.devicePath = connection->devicePath();
        try {
            operations_.readTempComp(storage, *connection);
        } catch (const Exception& e) {
            // failure() builds a fresh result, so the opened device path is saved and put back.
            const std::string device = result.devicePath;
            result = failure(FlowResult::Outcome::Failed, &e, "");
            result.devicePath = device;
        }
    }
    // A refused open and a failed read get the same message.
    if (!result.ok()) {
        reporter_.message(texts::kTempCompNotRead, texts::kError, MessageKind::Exclamation);
        connection.reset();
    }
    return result;
}

FlowResult CommandFlows::writeTempComp(const std::string& text)
{
    // Refused before any port is opened: exactly eight characters are required.
    if (text.size() != kTempCompChars) {
        reporter_.message(texts::kTempCompLength, texts::kNote, MessageKind::Information);
        return failure(FlowResult::Outcome::Refused, nullptr, "");
    }
    for (char c : text) {
        if (!isHexDigit(c)) {
            reporter_.message(texts::kTempCompDigits, texts::kNote, MessageKind::Information);
            return failure(FlowResult::Outcome::Refused, nullptr, "");
        }
    }
    unsigned char bytes[4];
    // Characters are taken in pairs from the start: characters 0 and 1 give byte 0, up to
    // characters 6 and 7 for byte 3.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(hexPairToByte(text.c_str() + 2 * i));

    FlowResult result;
    std::unique_ptr<cominit> connection = open(result);
    if (connection) {
        result.devicePath = connection->devicePath();
        try {
            connection->sbep.writeSoftpot(radioOperations::kTempCompSoftpot, 1, bytes, 4);
            // The port stays open until the technician has closed the box.
            reporter_.message(texts::kTempCompWritten, texts::kNote, MessageKind::Information);
            connection.reset();
            return result;
        } catch (const Exception& e) {
            const std::string device = result.devicePath;
            result = failure(FlowResult::Outcome::Failed, &e, "");
            result.devicePath = device;
        }
    }
    // Reached after a refused open or a failed write; both get the write-error message.
    connection.reset();
    reporter_.message(texts::kTempCompWriteError, texts::kError, MessageKind::Exclamation);
    return result;
}

// ---- Serial number programming ---------------------------------------------

FlowResult CommandFlows::writeSerialNumber(const std::string& text)
{
    // Only the length is checked here; the characters go to the radio as entered.
    if (text.size() != kSerialChars) {
        reporter_.message(texts::kSerialLength, texts::kEntryError, MessageKind::Exclamation);
        return failure(FlowResult::Outcome::Refused, nullptr, "");
    }
    FlowResult result;
    std::unique_ptr<cominit> connection = open(result);
    if (!connection) {
        reporter_.message(texts::kPortUnavailable, texts::kWarning, MessageKind::Information);
        return result;
    }
    result.devicePath = connection->devicePath();
    try {
        connection->sbep.writeSerialNumber(text.c_str());
    } catch (const Exception& e) {
        const std::string device = result.devicePath;
        result = failure(FlowResult::Outcome::Failed, &e, "");
        result.devicePath = device;
        reporter_.message(texts::kRadioCommunicationError, texts::kError, MessageKind::Exclamation);
        connection.reset();
        return result;
    }
    reporter_.message(texts::kSerialProgrammed, texts::kNote, MessageKind::Information);
    connection.reset();
    return result;
}

// ---- verify and backup ------------------------------------------------------

FlowResult CommandFlows::backupCodeplug(const ArchiveCheck& archive, std::vector<ArchiveRecord>* memory,
                                        RadioIdentity* identity)
{
    if (!archive.ok) {
        reporter_.message(texts::kCannotBackUp, texts::kError, MessageKind::Exclamation);
        return failure(FlowResult::Outcome::Refused, nullptr, archive.message());
    }
    FlowResult result;
    std::unique_ptr<cominit> connection = open(result);
    if (!connection) {
        reporter_.message(texts::kCannotBackUp, texts::kError, MessageKind::Exclamation);
        return result;
    }
    result.devicePath = connection->devicePath();
    // The archive records reshaped into the ranges to read; total is their byte count for the
    // percentage.
    const std::vector<ArchiveRecord> image = memoryImage(archive.records);
    const long total = imageBytes(image);
    long done = 0;
    connection->sbep.frameDone = [&](unsigned bytes) {
        done += bytes;
        // Percent of bytes read, so 3000 of 12000 gives 25; an empty image shows 100.
        const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
        reporter_.progress(percent, std::to_string(percent) + texts::kProgressDone);
    };
    connection->sbep.beforeFrame = [this] { checkStop(); };
    reporter_.progressStart("Reading radio memory");
    int range = 0;
    // True from the start when no identity is asked for. False afterwards marks a failure during
    // the identity read, which gets its own detail and no location.
    bool identityDone = identity == nullptr;
    try {
        if (identity) {
            reporter_.phase(texts::kPhaseIdentity);
            *identity = readIdentity(*connection);
            identityDone = true;
        }
        reporter_.phase(texts::kPhaseBackup);
        // memory must not be null: it is dereferenced without a check.
        readRanges(*connection, image, *memory, &range);
    } catch (const FlowInterrupted&) {
        result = failure(FlowResult::Outcome::Interrupted, nullptr, texts::kInterrupted);
        result.errorClass = texts::kInterruptedClass;
    } catch (const Exception& e) {
        result = failure(FlowResult::Outcome::Failed, &e, identityDone ? "" : texts::kIdentityReadFailed);
    }
    if (!result.ok()) {
        result.devicePath = connection->devicePath();
        if (identityDone) {
            result.address = connection->sbep.currentAddress;
            // The record is looked up from the address the link reached, and the detail ends like
            // "record 2, address 0x004000".
            result.record = recordAt(archive.records, result.address);
            const std::string where = "record " + std::to_string(result.record) + ", address " + hexAddress(result.address);
            result.detail = result.detail.empty() ? where : result.detail + "; " + where;
        }
        reporter_.progressEnd();
        connection.reset();
        reporter_.message(texts::kCannotBackUp, texts::kError, MessageKind::Exclamation);
        return result;
    }
    reporter_.progressEnd();
    connection.reset();
    return result;
}

FlowResult CommandFlows::verifyCodeplug(const ArchiveCheck& archive, std::vector<DiffRange>* found)
{
    std::vector<ArchiveRecord> memory;
    // Read quietly, then report the comparison in verify's own words.
    struct Quiet : Reporter {
        Reporter& outer;
        explicit Quiet(Reporter& o) : outer(o) {}
        void message(const std::string&, const std::string&, MessageKind) override {}
        void status(const std::string&) override {}
        void progressStart(const std::string& t) override { outer.progressStart(t); }
        void progress(int p, const std::string& t) override { outer.progress(p, t); }
        void progressEnd() override { outer.progressEnd(); }
        void phase(const std::string& name) override { outer.phase(name == texts::kPhaseBackup ? texts::kPhaseVerify : name); }
    } quiet(reporter_);
    // A second flow object on the same factory and stop request, so the read shares the factory's
    // state and can be interrupted.
    CommandFlows reader(quiet, connect_);
    reader.setStopRequest(stop_);
    FlowResult result = reader.backupCodeplug(archive, &memory);
    if (!result.ok()) {
        reporter_.message(texts::kCannotVerify, texts::kError, MessageKind::Exclamation);
        return result;
    }
    // The archive's image and the memory read are compared; any difference fails the verify at the
    // first differing address.
    std::vector<DiffRange> diffs = differences(memoryImage(archive.records), memory);
    if (!diffs.empty()) {
        FlowResult f = failure(FlowResult::Outcome::Failed, nullptr, "");
        f.devicePath = result.devicePath;
        f.address = diffs.front().address;
        f.record = recordAt(archive.records, f.address);
        char text[160];
        // Only the first byte of the first difference is shown, the radio's value before the
        // archive's.
        std::snprintf(text, sizeof text, texts::kFirstDifference, hexAddress(f.address).c_str(), f.record,
                      diffs.front().radio[0], diffs.front().archive[0]);
        f.detail = text;
        if (found)
            *found = std::move(diffs);
        reporter_.message(texts::kVerifyDiffers, texts::kError, MessageKind::Exclamation);
        return f;
    }
    // Cleared so a caller that reuses the vector does not see older differences.
    if (found)
        found->clear();
    reporter_.message(texts::kVerified, texts::kNote, MessageKind::Information);
    return result;
}

}  // namespace tolvan
