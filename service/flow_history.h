#pragma once
// Every radio operation of the command flows goes into the service history,
// the same way for the command-line tool and the desktop application. The
// row is built from what the flow already knows; no request goes to the radio
// for it, and a history problem never changes the flow's result.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "history/recorder.h"
#include "service/flows.h"

namespace tolvan {

struct HistoryContext {
    std::string program;         // "tolvan", "tolvan_ide"
    std::string programVersion;
    std::string devicePath;      // the device the command named; empty: the COM port of com.ini
};

// One per radio: several radios of one command each have their own, sharing
// the recorder (which takes the rows in turn).
class FlowHistory {
public:
    using Warn = std::function<void(const std::string&)>;
    FlowHistory(history::Recorder& recorder, HistoryContext context, Warn warn);

    struct Operation {
        history::Record row;  // the caller adds what it knows: archive, backup path, Temp Comp, serial
    };
    Operation begin(const std::string& command) const;
    // The archive's path, SHA-256 and size.
    static void setArchive(Operation& op, const std::string& path);
    // Completes the row from the result and records it; problems become warnings.
    void finish(Operation& op, const FlowResult& result);

    // The serial number read before the operation itself, for a row that has
    // none of its own (a verify among several radios).
    void noteSerial(const std::string& serial) { serial_ = serial; }
    // Rows finished so far: a run that ends before its flow still leaves one.
    std::size_t rows() const { return rows_; }

private:
    history::Recorder& recorder_;
    HistoryContext context_;
    Warn warn_;
    std::string serial_;
    std::size_t rows_ = 0;
};

// The command flows with a row for each: the same calls as CommandFlows, plus
// the archive path where there is one. Without a history it only runs the flows.
class RecordedFlows {
public:
    RecordedFlows(Reporter& reporter, ConnectionFactory connect, FlowHistory* history);

    FlowResult programCodeplug(const ArchiveCheck& archive, const std::string& archivePath);
    // The desktop's form: the archive as loaded into its buffer.
    FlowResult programCodeplug(const fileModule& archive, const std::string& archivePath);
    // program or restore with backup, read-back and identity guard; the row
    // carries the serial number and Temp Comp read before and after, the
    // backup and the verification.
    FlowResult programWithSafetyNet(const std::string& command, const ArchiveCheck& archive,
                                    const std::string& archivePath, const SafeRunOptions& options,
                                    SafeRunReport* report);
    FlowResult verifyCodeplug(const ArchiveCheck& archive, const std::string& archivePath,
                              std::vector<DiffRange>* differences = nullptr);
    FlowResult readSerialNumber(std::string* serial = nullptr);
    FlowResult writeSerialNumber(const std::string& text);
    // The value read lands in the row as Temp Comp before.
    FlowResult readTempComp(radioStorage& storage);
    // `before`: the value the caller read earlier, if any.
    FlowResult writeTempComp(const std::string& text, const std::string& before = "");

    CommandFlows& flows() { return flows_; }
    FlowHistory* history() const { return history_; }

private:
    FlowResult run(FlowHistory::Operation& op, const std::function<FlowResult()>& flow);

    CommandFlows flows_;
    FlowHistory* history_;
};

// The desktop application keeps one history for the whole process; its
// windows take it from here (nothing: they record nothing).
void setProcessHistory(FlowHistory* history);
FlowHistory* processHistory();

// Temp Comp as the history keeps it: eight upper-case hexadecimal digits.
std::string tempCompRecordText(unsigned value);

}  // namespace tolvan
