#pragma once
// Per-user defaults: $XDG_CONFIG_HOME/tolvan/tolvan.conf (one `key = value`
// a line, # comments) may set the device, the history location and whether
// program backs up and reads back. The command line beats the environment
// (TOLVAN_DEVICE, TOLVAN_HISTORY, TOLVAN_BACKUP, TOLVAN_VERIFY), which beats
// the file, which beats the built-in default.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"

namespace tolvan::cli {

// $XDG_CONFIG_HOME/tolvan/tolvan.conf, ~/.config when unset.
std::string defaultsFilePath();

// Reads the file through the files layer; a missing file is no defaults.
// False with the problem ("FILE:LINE: what", or why it cannot be read).
bool readDefaultsFile(const std::string& path, DefaultsFile* out, std::string* problem);
// The same rules on text already read.
bool parseDefaults(const std::string& path, const std::string& text, DefaultsFile* out, std::string* problem);

// The value of one setting by precedence: line, then environment, then file, then built-in.
Effective choose(const std::string& key, const std::optional<std::string>& line, const char* environmentName,
                 const std::optional<std::string>& environment, const DefaultsFile& file, const std::string& builtIn);

// "yes"/"no" (also true/false, on/off, 1/0); nullopt when neither.
std::optional<bool> yesNo(const std::string& text);

// Where a setting came from, as `tolvan config` shows it.
std::string sourceText(const Effective& e);

// device, history, backup and verify as they take effect for this command
// line; false (problem set) when an environment variable holds what cannot be.
// deviceGiven, historyGiven: whether the command line named them.
bool effectiveSettings(const Options& line, bool deviceGiven, bool historyGiven, const DefaultsFile& file,
                       std::vector<Effective>* settings, std::string* problem);

// Puts the settings that did not come from the command line into options;
// backup and verify only for the verbs that write.
void applySettings(const std::vector<Effective>& settings, bool writes, Options* options);

}  // namespace tolvan::cli
