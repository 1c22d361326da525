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
class CliHistory {
public:
    CliHistory(const history::Location& where, const std::string& device);
    FlowHistory* flows() { return &flowHistory_; }

private:
    history::Recorder recorder_;
    FlowHistory flowHistory_;
};

// `tolvan history ARGS`: the exit status.
int historyCommand(const std::vector<std::string>& args, const history::Location& where);

}  // namespace tolvan::cli
