// tolvan history [OPTIONS]: the service history, newest first.

#include "cli/history_command.h"
#include "cli/history_texts.h"
#include "cli/session.h"
#include "cli/verb.h"
#include "cli/verb_texts.h"

namespace tolvan::cli {

// history takes no positional arguments. Its own options reach historyCommand through s.own(),
// along with s.where(). Each row gives the option, its value placeholder and its help. --serial,
// --command and --format also name a completion kind, and --failed takes no value.
std::vector<VerbInfo> historyVerbs()
{
    VerbInfo history{"history", "", 0, 0, {}, kHistorySummary, kHistoryExample};
    history.own = {
        {"--serial", "", "S", kHelpSerial, Complete::Serial},
        {"--since", "", "DATE", kHelpSince},
        {"--until", "", "DATE", kHelpUntil},
        {"--command", "", "C", kHelpCommand, Complete::HistoryCommand},
        {"--failed", "", "", kHelpFailed},
        {"--limit", "", "N", kHelpLimit},
        {"--format", "", "F", kHelpHistoryFormat, Complete::HistoryFormat},
    };
    history.help = kHistoryUsage;
    history.run = [](Session& s) { return historyCommand(s.own(), s.where()); };
    return {history};
}

}  // namespace tolvan::cli
