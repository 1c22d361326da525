#pragma once
// What the command line (and the per-user defaults under it) asks of a run:
// the options every verb takes, the verb, and its arguments.

#include <map>
#include <string>
#include <vector>

namespace tolvan::cli {

enum Exit { kOk = 0, kRadioFailed = 1, kNothingSent = 2 };

struct Options {
    std::vector<std::string> devices;  // as given; several radios when more than one
    std::string devicesFile;
    std::string trace;
    std::string format;
    std::string history;
    bool quiet = false;
    bool verify = false;
    bool noBackup = false;
    bool backup = false;  // --backup: beats a default of no backup
    bool noVerify = false;
    bool full = false;  // --full: write every frame, not only those that differ
    bool force = false;
    std::string diff;
    bool json = false;
};

struct FileSetting {
    std::string value;
    int line = 0;
};

struct DefaultsFile {
    std::string path;
    bool present = false;
    std::map<std::string, FileSetting> settings;  // device, history, backup, verify
};

enum class Source { CommandLine, Environment, File, BuiltIn };

struct Effective {
    std::string key;
    std::string value;
    Source source = Source::BuiltIn;
    std::string where;  // the environment variable, or FILE:LINE
};

struct Invocation {
    Options opt;
    std::string verb;                // "program", "serial write", "port", ...
    std::vector<std::string> args;   // its arguments
    std::vector<std::string> own;    // options only this verb knows, as given (history's)
    DefaultsFile defaults;           // the per-user defaults file as read
    std::vector<Effective> settings; // device, history, backup, verify and where each came from
};

}  // namespace tolvan::cli
