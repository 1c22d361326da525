/*
 * Reads the options of `tolvan history` into a history::Query, opens the store through a Recorder,
 * warns about rows that had been waiting, runs the query and prints the rows as a table fitted to
 * the terminal, as CSV or as JSON. It also finds where the history lives, from --history or else
 * TOLVAN_HISTORY, and gives each radio its own FlowHistory on the one shared Recorder. That
 * FlowHistory carries "tolvan", the version number and the device. Messages go to standard error.
 * A bad option or value exits with status 2, and an unreadable store or failed output with 1.
 */
#include "cli/history_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/cli_texts.h"
#include "cli/history_texts.h"
#include "history/format.h"
#include "history/report.h"

namespace tolvan::cli {

namespace {

using history::formatText;

constexpr int kOk = 0;
constexpr int kFailed = 1;
// A bad option or value gives 2, which optionError returns so the parser can return it at once.
constexpr int kBadUsage = 2;

void warn(const std::string& text) { std::fprintf(stderr, kHistoryWarning, text.c_str()); }

// Wraps the text in kHistoryOptionBad, which points the user to --help, and ends the line, because
// that format carries no newline of its own.
int optionError(const std::string& what)
{
    std::fprintf(stderr, kHistoryOptionBad, what.c_str());
    std::fputc('\n', stderr);
    return kBadUsage;
}

// Gives the terminal's column count when standard output is a terminal, otherwise COLUMNS if it
// lies between 20 and 1000, otherwise 80. For example, piped output with COLUMNS=10 gets 80.
std::size_t terminalWidth()
{
    winsize ws{};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        const long n = std::strtol(columns, nullptr, 10);
        // strtol gives 0 for text that is not a number, which falls below 20, so such a COLUMNS
        // value is ignored.
        if (n >= 20 && n <= 1000)
            return static_cast<std::size_t>(n);
    }
    return 80;
}

}  // namespace

// Takes the text after the last space of kVersion, e.g. "tolvan 1.2.0" gives "1.2.0". With no
// space, rfind gives npos, npos + 1 wraps to 0, and the whole text is returned.
std::string programVersion()
{
    const std::string v = kVersion;
    return v.substr(v.rfind(' ') + 1);
}

std::optional<history::Location> historyLocation(const std::string& option)
{
    std::string text = option;
    const char* source = "--history";
    // An empty option falls back to TOLVAN_HISTORY, and an unset variable leaves the text empty
    // for parseLocation. source follows the choice so that the message names where the bad text
    // came from.
    if (text.empty()) {
        const char* env = std::getenv("TOLVAN_HISTORY");
        text = env ? env : "";
        source = "TOLVAN_HISTORY";
    }
    std::string problem;
    auto where = history::parseLocation(text, &problem);
    if (!where) {
        std::fprintf(stderr, kHistoryLocationBad, source, problem.c_str());
        std::fputc('\n', stderr);
    }
    return where;
}

CliHistory::CliHistory(const history::Location& where) : recorder_(where) {}

std::unique_ptr<FlowHistory> CliHistory::forRadio(const std::string& device)
{
    // Each call makes a new FlowHistory on the single recorder_, with history warnings printed
    // through warn.
    return std::make_unique<FlowHistory>(recorder_, HistoryContext{"tolvan", programVersion(), device}, warn);
}

int historyCommand(const std::vector<std::string>& args, const history::Location& where)
{
    history::Query q;
    q.limit = 100;
    std::string view = "table";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kHistoryUsage, stdout);
            return kOk;
        }
        if (a == "--failed") {
            q.failedOnly = true;
            continue;
        }
        // Every option still left takes a value. Any other word is rejected as unknown before its
        // value is looked for.
        if (a != "--serial" && a != "--since" && a != "--until" && a != "--command" && a != "--limit"
            && a != "--format")
            return optionError(formatText(kHistoryOptionUnknown, a.c_str()));
        if (i + 1 >= args.size())
            return optionError(formatText(kHistoryValueMissing, a.c_str()));
        // The pre-increment consumes the value, so the loop does not read it again as an option.
        const std::string& v = args[++i];
        if (a == "--serial") {
            q.serial = v;
        } else if (a == "--since" || a == "--until") {
            const auto d = history::parseDate(v);
            if (!d)
                return optionError(formatText(kHistoryDateBad, v.c_str(), a.c_str()));
            // --since starts at the beginning of the given date, and --until ends after its whole
            // span, so the period the date names is included.
            if (a == "--since")
                q.sinceMs = d->startMs;
            else
                q.untilMs = d->startMs + d->spanMs;
        } else if (a == "--command") {
            bool known = false;
            // The value must be one of history::commandNames(); once it is found, the || skips the
            // remaining comparisons.
            for (const auto& c : history::commandNames())
                known = known || c == v;
            if (!known)
                return optionError(formatText(kHistoryCommandBad, v.c_str()));
            q.command = v;
        } else if (a == "--limit") {
            char* end = nullptr;
            errno = 0;
            const long n = std::strtol(v.c_str(), &end, 10);
            // Rejects empty text, trailing characters such as "10x", values out of range (strtol
            // sets errno) and negative numbers.
            if (v.empty() || *end != '\0' || errno != 0 || n < 0)
                return optionError(kHistoryLimitBad);
            q.limit = n;
        } else {
            if (v != "table" && v != "csv" && v != "json")
                return optionError(kHistoryFormatBad);
            view = v;
        }
    }
    // Rejects the range only when both bounds are given and --since is not before --until.
    if (q.sinceMs && q.untilMs && *q.sinceMs >= *q.untilMs)
        return optionError(kHistoryRangeEmpty);

    history::Recorder recorder(where);
    std::string why;
    history::Store* store = recorder.store(&why);
    if (!store) {
        std::fprintf(stderr, kHistoryUnreadable, why.c_str());
        std::fputc('\n', stderr);
        return kFailed;
    }
    // Rows that waited are part of the history the technician asks about.
    for (const auto& w : recorder.movePending())
        warn(w);
    std::vector<history::Record> rows;
    try {
        // A StoreError's text is passed through maskPassword before it is printed.
        rows = store->query(q);
    } catch (const history::StoreError& e) {
        std::fprintf(stderr, kHistoryUnreadable, history::maskPassword(e.what()).c_str());
        std::fputc('\n', stderr);
        return kFailed;
    }
    std::string text;
    // Only the table view prints kHistoryEmpty for no rows; csv and json format the empty list
    // themselves.
    if (view == "csv")
        text = history::formatCsv(rows);
    else if (view == "json")
        text = history::formatJson(rows);
    else
        text = rows.empty() ? std::string(kHistoryEmpty) + "\n" : history::formatTable(rows, terminalWidth());
    std::fwrite(text.data(), 1, text.size(), stdout);
    // A failed flush counts as a failure, so output that was lost does not leave status 0.
    return std::fflush(stdout) == 0 ? kOk : kFailed;
}

}  // namespace tolvan::cli
