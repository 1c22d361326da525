#pragma once
// The command line parsed against the verbs' description (verb.h): the
// invocation to run, or the status to end with when help, the version or a
// refusal has already been printed.

#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/verb.h"

namespace tolvan::cli {

struct Parsed {
    Invocation inv;
    const VerbInfo* verb = nullptr;
    std::optional<int> done;  // the exit status when nothing is left to run
    // Which options the command line itself set, for the defaults under it.
    bool deviceGiven = false;
    bool historyGiven = false;
};

// args: the command line without the program's name.
Parsed parseCommandLine(const std::vector<std::string>& args);

// One verb's help: usage, summary, arguments, options, example.
std::string verbHelp(const VerbInfo& verb);

// The candidate closest to word (a prefix of it, or at most a few letters
// away); empty when none is close.
std::string closest(const std::string& word, const std::vector<std::string>& candidates);

// An option shared by all verbs (not listed by any verb as its own).
bool everyVerbTakes(const OptionInfo& option);

}  // namespace tolvan::cli
