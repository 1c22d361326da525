#pragma once
// The command line's side of the service history: where it lives (--history,
// TOLVAN_HISTORY), the recorder the radio commands write through, and the
// `tolvan history` query.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/location.h"
#include "history/recorder.h"
#include "service/flow_history.h"

namespace tolvan::cli {

// --history URL wins over TOLVAN_HISTORY; neither means the default file.
// A bad location is reported on standard error and gives nothing.
std::optional<history::Location> historyLocation(const std::string& option);

// Records the radio commands of this process; warnings go to standard error.
// One recorder (one store connection) for the process; each radio gets its
// own FlowHistory, used on that radio's worker thread only.
class CliHistory {
public:
    explicit CliHistory(const history::Location& where);
    // The history of one radio: device as the command named it, empty for
    // the COM port of com.ini.
    std::unique_ptr<FlowHistory> forRadio(const std::string& device);

private:
    history::Recorder recorder_;
};

// `tolvan history ARGS`: the exit status.
int historyCommand(const std::vector<std::string>& args, const history::Location& where);

// The version number rows and shared backups carry ("1.2.0").
std::string programVersion();

}  // namespace tolvan::cli
