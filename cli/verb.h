#pragma once
// The description of the command line: every verb with its arguments,
// options, help and example, and every option with what completes it. The
// parser, the per-verb help and the shell completions are all made from it.
// A new verb is one file with its run function and a VerbInfo, listed in
// allVerbs() (verbs.cpp).

#include <string>
#include <vector>

namespace tolvan::cli {

class Session;

// What a shell offers for an option's value or a verb's argument.
enum class Complete { Nothing, Archive, File, Device, Serial, Shell, HistoryCommand, HistoryFormat, Format };

struct OptionInfo {
    std::string longName;      // "--device"
    std::string shortName;     // "-d", or empty
    std::string value;         // "DEVICE"; empty for a flag
    const char* help;
    Complete complete = Complete::Nothing;
    const char* missing = nullptr;  // said when the value is missing; "NAME needs a value" when null
};

struct VerbInfo {
    std::string name;          // "program", or "serial write" for a verb of a family
    std::string args;          // "ARCHIVE", "N [DEVICE]"; empty for none
    std::size_t minArgs = 0;
    std::size_t maxArgs = 0;
    std::vector<Complete> argCompletion;  // one a position; the last repeats
    const char* summary = "";
    const char* example = "";
    std::vector<std::string> options{};   // shared options that belong to this verb (--diff, --force, ...)
    std::vector<OptionInfo> own{};        // options only this verb knows
    int (*run)(Session&) = nullptr;       // null: a family name alone ("serial")
    bool radio = false;                   // talks to radios: output lost afterwards is status 1
    bool hidden = false;                  // left out of help and completion
    const char* help = nullptr;           // a help text of its own instead of the generated one
};

// Every verb, families before their members.
const std::vector<VerbInfo>& allVerbs();
// The options every verb takes, then those that belong to some.
const std::vector<OptionInfo>& sharedOptions();
// The shared option named longName, or null.
const OptionInfo* sharedOption(const std::string& longName);
// The verb named, or null.
const VerbInfo* findVerb(const std::string& name);

// Each verb file's part of the description.
std::vector<VerbInfo> programVerbs();
std::vector<VerbInfo> verifyVerbs();
std::vector<VerbInfo> backupVerbs();
std::vector<VerbInfo> checkVerbs();
std::vector<VerbInfo> serialVerbs();
std::vector<VerbInfo> tempCompVerbs();
std::vector<VerbInfo> portVerbs();
std::vector<VerbInfo> doctorVerbs();
std::vector<VerbInfo> historyVerbs();
std::vector<VerbInfo> configVerbs();
std::vector<VerbInfo> completionVerbs();

}  // namespace tolvan::cli
