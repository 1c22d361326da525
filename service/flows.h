#pragma once
// The command flows (program a codeplug, read the serial number, read and
// write temp comp, program a serial number): what is checked, which
// connection is opened, what is sent in which order and which fixed text
// ends each outcome. The desktop windows and the command-line tool are
// adapters over these; they report through Reporter.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_check.h"
#include "link/errors.h"
#include "protocol/radio_connection.h"
#include "service/memory_image.h"
#include "service/radio_operations.h"
#include "service/radio_storage.h"
#include "service/texts.h"

namespace tolvan {

enum class MessageKind {
    Information,  // the information icon
    Exclamation,  // the exclamation icon
    Plain,        // no icon
};

class Reporter {
public:
    virtual ~Reporter() = default;
    // A message box: it returns when the technician has closed it.
    virtual void message(const std::string& text, const std::string& caption, MessageKind kind) = 0;
    virtual void status(const std::string& text) = 0;
    // The progress window of codeplug programming.
    virtual void progressStart(const std::string& title) = 0;
    virtual void progress(int percent, const std::string& text) = 0;
    virtual void progressEnd() = 0;
    // The step a longer run is in (e.g. "backup", "write", "verify"); a
    // reporter that shows no phases ignores it.
    virtual void phase(const std::string&) {}
    // The run's bytes in all, once it knows them better than at its start
    // (programming, after comparing the backup read with the archive).
    virtual void progressTotal(long) {}
};

// Shows nothing: for rendering windows offscreen without a box to click.
class SilentReporter : public Reporter {
public:
    void message(const std::string&, const std::string&, MessageKind) override {}
    void status(const std::string&) override {}
    void progressStart(const std::string&) override {}
    void progress(int, const std::string&) override {}
    void progressEnd() override {}
};

// How a flow opens its radio connection: com.ini by default, a device path
// for the command line and for tests. The com.ini factory and its copies keep
// one last port read between their connections.
using ConnectionFactory = std::function<std::unique_ptr<cominit>()>;
ConnectionFactory comIniConnection();
ConnectionFactory deviceConnection(const std::string& devicePath);

struct FlowResult {
    enum class Outcome {
        Success,
        Refused,  // nothing was sent: bad input, or the port could not be opened
        Failed,   // the radio or the line failed during the exchange
        Interrupted,  // stopped on request between frames: nothing more sent, no reset
    };
    Outcome outcome = Outcome::Success;
    // For failures: the error, where it happened, and a line a technician can act on.
    int errorCode = 0;
    std::string errorClass;
    std::string devicePath;
    // The COM port a com.ini connection settled on when it could not be
    // opened (0: none configured); -1 otherwise.
    int comPort = -1;
    int record = 0;        // 1-based archive record reached, 0 when none
    long address = -1;     // memory address reached, -1 when none
    std::string detail;

    bool ok() const { return outcome == Outcome::Success; }
};

// The progress of a run as the share of its bytes done, shown once per whole percent.
class ProgressShare {
public:
    ProgressShare(Reporter& reporter, long total) : reporter_(reporter), total_(total) {}
    void add(long bytes)
    {
        done_ += bytes;
        show();
    }
    // The work left is now known to be `left` bytes.
    void leaves(long left)
    {
        total_ = done_ + left;
        reporter_.progressTotal(total_);
        show();
    }
    void show()
    {
        const int percent = total_ > 0 ? static_cast<int>(done_ * 100 / total_) : 100;
        if (percent == shown_)
            return;
        shown_ = percent;
        reporter_.progress(percent, std::to_string(percent) + texts::kProgressDone);
    }

private:
    Reporter& reporter_;
    long total_;
    long done_ = 0;
    int shown_ = -1;
};

// Thrown between frames when a stop has been asked for; flows turn it into
// Outcome::Interrupted.
struct FlowInterrupted {};

// "0x001000": how a failure names a memory address.
std::string hexAddress(long address);

// What the radio says it is: read before a programming run and again after it.
struct RadioIdentity {
    std::string serial;
    std::uint32_t tempComp = 0;
    bool operator==(const RadioIdentity&) const = default;
};

// The steps around the write of a programming run (command line; the desktop
// application keeps programCodeplug).
struct SafeRunOptions {
    bool backup = true;  // read the memory the write overwrites and save it first
    bool verify = true;  // read back and compare after the write
    // Write every frame, even those the backup read found holding the archive
    // already; without a backup every frame is written anyway.
    bool full = false;
    // Restoring: the serial number the radio must have; empty for any radio.
    std::string requiredSerial;
    // Told the identity as soon as it has been read (before the serial number check).
    std::function<void(const RadioIdentity&)> identified;
    // Saves the backup read; returns its path, or empty with the reason in *error.
    // Nothing is written before it has returned a path.
    std::function<std::string(const std::vector<ArchiveRecord>& image, const RadioIdentity& identity,
                              std::string* error)>
        saveBackup;
};

struct SafeRunReport {
    enum class Step { None, Open, Identity, WrongRadio, Backup, SaveBackup, Write, Verify, IdentityAfter };
    Step failedAt = Step::None;
    RadioIdentity before;
    RadioIdentity after;
    std::string backupPath;
    // The memory the run wrote, each address once, and what verification found.
    long imageBytes = 0;
    std::vector<DiffRange> differences;
    bool verified = false;
    // The archive's frames as the write cuts them; those written so far
    // (frames of completed writes) and their data bytes; those left out
    // because the backup read found the archive there. -1: the write was not reached.
    long framesTotal = -1;
    long framesWritten = -1;
    long framesSkipped = -1;
    long bytesWritten = -1;
};

class CommandFlows {
public:
    CommandFlows(Reporter& reporter, ConnectionFactory connect);

    // Program Radio Codeplug: checks the archive first (a bad one is refused
    // and nothing is sent), writes every record, resets the radio after success.
    FlowResult programCodeplug(const fileModule& archive);
    FlowResult programCodeplug(const ArchiveCheck& archive);
    // Read S/N No.: the serial number goes to the status bar.
    FlowResult readSerialNumber(std::string* serial = nullptr);
    // Temp comp read: the value lands in the storage's cell (0, 9).
    FlowResult readTempComp(radioStorage& storage);
    FlowResult writeTempComp(const std::string& text);
    // Serial number programming.
    FlowResult writeSerialNumber(const std::string& text);

    // Command line only: compare the radio's memory with the archive's
    // records, or read the memory the records cover.
    // Both work on the memory image of the archive (later records win, each
    // address read once).
    FlowResult verifyCodeplug(const ArchiveCheck& archive, std::vector<DiffRange>* differences = nullptr);
    FlowResult backupCodeplug(const ArchiveCheck& archive, std::vector<ArchiveRecord>* memory,
                              RadioIdentity* identity = nullptr);

    // Programming with its safety net, on one connection: identity (serial
    // number, Temp Comp), backup read and save, write, read-back, identity
    // again, and the reset only when all of it succeeded. A radio that fails
    // verification stays in programming mode for a retry or a restore.
    FlowResult programWithSafetyNet(const ArchiveCheck& archive, const SafeRunOptions& options, SafeRunReport* report);
    // Bytes the run exchanges (backup, write, read-back), for a progress total.
    static long safetyNetBytes(const ArchiveCheck& archive, const SafeRunOptions& options);

    // "%x" of the 32-bit value, as the temp comp window shows it.
    static std::string tempCompText(int value);

    // Asked between frames and between steps of a run; when it answers true
    // the run ends with Outcome::Interrupted: the frame in progress finishes
    // within its own limits, nothing more is sent and the radio is not reset.
    void setStopRequest(std::function<bool()> stop) { stop_ = std::move(stop); }

private:
    FlowResult failure(FlowResult::Outcome outcome, const Exception* e, const std::string& detail);
    // Inside a catch handler: the failure the exception in flight stands
    // for (a radio error, a stop asked for, no memory); anything else goes on.
    FlowResult currentFailure();
    std::unique_ptr<cominit> open(FlowResult& result);

    // Throws FlowInterrupted when a stop has been asked for.
    void checkStop() const;
    RadioIdentity readIdentity(cominit& connection);
    // Reads the ranges into out (same ranges); *range is the 1-based range reached.
    void readRanges(cominit& connection, const std::vector<ArchiveRecord>& ranges, std::vector<ArchiveRecord>& out,
                    int* range);

    Reporter& reporter_;
    ConnectionFactory connect_;
    std::function<bool()> stop_;
    radioOperations operations_;
};

}  // namespace tolvan
