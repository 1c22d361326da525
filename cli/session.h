#pragma once
// What every verb that talks to radios shares: the options, the refusal
// before anything is sent, the radios a command is aimed at, and the run on
// one radio (terminal texts) or several (one worker each, a summary or
// events for scripts). A verb is a function of a Session and its arguments.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_check.h"
#include "cli/fleet.h"
#include "cli/history_command.h"
#include "cli/options.h"
#include "history/location.h"
#include "service/backup_sharing.h"
#include "service/flows.h"

namespace tolvan::cli {

// Refusals before anything is sent go as JSON result events when set.
void setJsonOutput(bool json);
bool jsonOutput();

// A refusal before anything is sent: the text on standard error, or for
// scripts one result event. Returns kNothingSent.
int refuse(const std::string& text, const std::string& command = {});
// "tolvan: WHAT (see tolvan --help)", refused.
int usageError(const std::string& what);

// printf-style with up to two string arguments.
std::string formatted(const char* pattern, const std::string& a, const std::string& b = {});

class Session {
public:
    Session(Invocation invocation, const history::Location& where);

    const Options& opt() const { return inv_.opt; }
    const Invocation& invocation() const { return inv_; }
    const std::vector<std::string>& args() const { return inv_.args; }
    // The options only this verb knows, as given (history's).
    const std::vector<std::string>& own() const { return inv_.own; }
    const history::Location& where() const { return where_; }
    // The command as its events and refusals name it ("serial read").
    const std::string& commandName() const { return inv_.verb; }

    bool showProgress() const;
    bool several() const { return inv_.opt.devices.size() > 1 || !inv_.opt.devicesFile.empty(); }
    std::size_t radioCount() const { return radioCount_; }

    // The archive, or (after saying why) one that is not ok.
    ArchiveCheck load(const std::string& path) const;

    // What each radio's history row is called when its flow never recorded one.
    void recordAs(const std::string& command, const std::string& archivePath = {});

    // The --diff file of the index-th of count radios: FILE for one, FILE.<n> for several.
    std::string diffFor(std::size_t index, std::size_t count) const;
    std::string diffProblems(std::size_t count) const;

    // Runs the work on every radio: on the calling thread with the terminal's
    // own texts for one radio, else one worker a radio with a summary (or
    // events for scripts). Every radio leaves one row in the service history.
    // check: given the number of radios, the text that refuses the command
    // before any radio is asked, or empty.
    int onRadios(const RadioWork& work, long totalBytes, bool identifyFirst = true,
                 const std::function<std::string(std::size_t)>& check = {});

    // Reads the serial number first, so that each radio of several is named.
    static FlowResult identify(RadioContext& c);
    // identify() when the runner asks for it (several radios, or events); success otherwise.
    static FlowResult identifyIfAsked(RadioContext& c) { return c.identify ? identify(c) : FlowResult{}; }

    // The shared backups of a PostgreSQL history (inactive for SQLite), made on first use.
    BackupSharing& sharing();
    // Moves backups that waited for the server, saying what could not go; once
    // a command, after its work: a backup taken earlier goes in with the next
    // command that reaches the server.
    void moveQueuedBackups();

private:
    bool radios(std::vector<std::string>& devices, int& status);
    bool selectDevice(const std::string& selector, std::string* device) const;
    std::vector<std::unique_ptr<FlowHistory>> radioHistories(const std::vector<std::string>& devices);
    int single(const std::string& device, const RadioWork& work, long totalBytes, const std::function<bool()>& stop,
               FlowHistory* history);

    Invocation inv_;
    history::Location where_;
    std::unique_ptr<CliHistory> history_;
    std::unique_ptr<BackupSharing> sharing_;
    std::string recordCommand_;
    std::string recordArchive_;
    std::size_t radioCount_ = 1;
};

}  // namespace tolvan::cli
