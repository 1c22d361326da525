/*
 * Reads the per-user defaults file, checks each of its lines, and merges it with the command line,
 * the environment and the built-in values. readDefaultsFile stats and reads the file and hands its
 * text to parseDefaults, which fills DefaultsFile::settings with each key's value and line number
 * and stops at the first bad line. effectiveSettings then calls choose once per setting to build
 * four Effective entries in the order device, history, backup, verify. applySettings copies into
 * Options only the entries that came from the environment or the file.
 */
#include "cli/defaults.h"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>

#include "cli/config_texts.h"
#include "cli/session.h"
#include "cli/text_lines.h"
#include "files/regular_file.h"
#include "history/location.h"

namespace tolvan::cli {

namespace {

// Upper bound in bytes handed to readRegularFile.
constexpr std::size_t kDefaultsLimit = 64 * 1024;

// Strips spaces, tabs and carriage returns from both ends; "  a b \r" gives "a b", and an
// all-blank line gives an empty string.
std::string trimmed(const std::string& s)
{
    const std::size_t begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

// Always returns false, so that parseDefaults can refuse with a single `return lineProblem(...)`;
// snprintf cuts the text at 1023 characters.
bool lineProblem(const std::string& path, int line, const std::string& what, std::string* problem)
{
    char text[1024];
    std::snprintf(text, sizeof text, kConfigLineBad, path.c_str(), line, what.c_str());
    *problem = text;
    return false;
}

}  // namespace

// XDG_CONFIG_HOME counts only when it is an absolute path; when HOME is unset or empty as well,
// the result is "/.config/tolvan/tolvan.conf".
std::string defaultsFilePath()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/tolvan/tolvan.conf";
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] ? home : "") + "/.config/tolvan/tolvan.conf";
}

// Exact, case-sensitive match, so "Yes" or " yes" gives nullopt.
std::optional<bool> yesNo(const std::string& text)
{
    for (const char* yes : {"yes", "true", "on", "1"})
        if (text == yes)
            return true;
    for (const char* no : {"no", "false", "off", "0"})
        if (text == no)
            return false;
    return std::nullopt;
}

// present is set before any check, and a refusal keeps the settings of the lines before it in out.
// Line numbers count every line, blank and comment lines included. A '#' anywhere cuts the rest of
// the line, so no value can hold one, and key and value split at the first '=', so a value may
// hold more. A key that comes twice keeps the later line's value and number.
bool parseDefaults(const std::string& path, const std::string& text, DefaultsFile* out, std::string* problem)
{
    out->path = path;
    out->present = true;
    int number = 0;
    for (std::string line : textLines(text)) {
        ++number;
        if (const std::size_t hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        line = trimmed(line);
        if (line.empty())
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            return lineProblem(path, number, kConfigNotASetting, problem);
        const std::string key = trimmed(line.substr(0, eq));
        const std::string value = trimmed(line.substr(eq + 1));
        if (key != "device" && key != "history" && key != "backup" && key != "verify")
            return lineProblem(path, number, formatted(kConfigUnknownKey, key), problem);
        if (value.empty())
            return lineProblem(path, number, formatted(kConfigValueEmpty, key), problem);
        if ((key == "backup" || key == "verify") && !yesNo(value))
            return lineProblem(path, number, formatted(kConfigYesNo, key), problem);
        if (key == "history") {
            // A value that masking changes is taken to contain a password and is refused.
            if (history::maskPassword(value) != value)
                return lineProblem(path, number, kConfigPassword, problem);
            std::string why;
            if (!history::parseLocation(value, &why))
                return lineProblem(path, number, formatted(kConfigHistoryBad, why), problem);
        }
        out->settings[key] = {value, number};
    }
    return true;
}

bool readDefaultsFile(const std::string& path, DefaultsFile* out, std::string* problem)
{
    // Only the path is set here; present is left as it was until parseDefaults runs.
    out->path = path;
    // A folder on the way that this user may not search (another user's HOME)
    // holds no defaults of this user's; a file that is there must be read.
    struct stat st {};
    // Other stat failures fall through to the read, which then reports them.
    if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR || errno == EACCES))
        return true;
    const RegularFile file = readRegularFile(path, kDefaultsLimit);
    // The file may also vanish between stat and read; that still counts as no defaults.
    if (file.status == RegularFile::Status::Missing)
        return true;
    if (!file.ok()) {
        *problem = formatted(kConfigUnreadable, file.problem);
        return false;
    }
    return parseDefaults(path, file.bytes, out, problem);
}

// The first source that has a value wins; where holds the variable's name for the environment and
// "path:line" for the file, and stays empty otherwise.
Effective choose(const std::string& key, const std::optional<std::string>& line, const char* environmentName,
                 const std::optional<std::string>& environment, const DefaultsFile& file, const std::string& builtIn)
{
    Effective e;
    e.key = key;
    if (line) {
        e.value = *line;
        e.source = Source::CommandLine;
    } else if (environment) {
        e.value = *environment;
        e.source = Source::Environment;
        e.where = environmentName;
    } else if (const auto it = file.settings.find(key); it != file.settings.end()) {
        e.value = it->second.value;
        e.source = Source::File;
        e.where = file.path + ":" + std::to_string(it->second.line);
    } else {
        e.value = builtIn;
        e.source = Source::BuiltIn;
    }
    return e;
}

std::string sourceText(const Effective& e)
{
    switch (e.source) {
    case Source::CommandLine: return kSourceCommandLine;
    case Source::Environment: return formatted(kSourceEnvironment, e.where);
    case Source::File: return e.where;
    case Source::BuiltIn: break;
    }
    return kSourceBuiltIn;
}

// Appends to settings without clearing it. An environment variable that is set but empty counts as
// unset.
bool effectiveSettings(const Options& line, bool deviceGiven, bool historyGiven, const DefaultsFile& file,
                       std::vector<Effective>* settings, std::string* problem)
{
    const auto environment = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v && v[0] ? std::optional<std::string>(v) : std::nullopt;
    };
    std::optional<std::string> device;
    // The command line's devices become one text, for example devices /dev/ttyUSB0 and
    // /dev/ttyUSB1 with devicesFile list give "/dev/ttyUSB0 /dev/ttyUSB1 --devices list".
    if (deviceGiven) {
        std::string all;
        for (const std::string& d : line.devices)
            all += (all.empty() ? "" : " ") + d;
        if (!line.devicesFile.empty())
            all += (all.empty() ? "--devices " : " --devices ") + line.devicesFile;
        device = all;
    }
    settings->push_back(choose("device", device, "TOLVAN_DEVICE", environment("TOLVAN_DEVICE"), file, ""));
    settings->push_back(choose("history", historyGiven ? std::optional<std::string>(line.history) : std::nullopt,
                               "TOLVAN_HISTORY", environment("TOLVAN_HISTORY"), file, ""));
    // On beats off; with neither flag the result is nullopt, so the environment or the file
    // decides.
    const auto flag = [](bool on, bool off) -> std::optional<std::string> {
        return on ? std::optional<std::string>("yes") : off ? std::optional<std::string>("no") : std::nullopt;
    };
    settings->push_back(choose("backup", flag(line.backup, line.noBackup), "TOLVAN_BACKUP",
                               environment("TOLVAN_BACKUP"), file, "yes"));
    settings->push_back(choose("verify", flag(line.verify, line.noVerify), "TOLVAN_VERIFY",
                               environment("TOLVAN_VERIFY"), file, "yes"));
    // Only environment values need this check: parseDefaults has already checked the file's, and
    // the command line and the built-ins give only yes or no.
    for (const Effective& e : *settings)
        if ((e.key == "backup" || e.key == "verify") && e.source == Source::Environment && !yesNo(e.value)) {
            *problem = formatted(kConfigEnvironmentYesNo, e.where);
            return false;
        }
    return true;
}

// The dereferences of yesNo rely on the checks in parseDefaults and effectiveSettings having
// passed. A device from the environment or the file replaces the whole device list with that one
// value.
void applySettings(const std::vector<Effective>& settings, bool writes, Options* options)
{
    for (const Effective& e : settings) {
        if (e.source == Source::CommandLine || e.source == Source::BuiltIn)
            continue;
        if (e.key == "device")
            options->devices = {e.value};
        // TOLVAN_HISTORY is read where the history is opened, so that its problems name it.
        else if (e.key == "history" && e.source == Source::File)
            options->history = e.value;
        else if (e.key == "backup" && writes)
            options->noBackup = !*yesNo(e.value);
        else if (e.key == "verify" && writes)
            options->noVerify = !*yesNo(e.value);
    }
}

}  // namespace tolvan::cli
