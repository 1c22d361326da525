/*
 * Locates, reads and writes the per-user desktop settings file, which holds key=value lines of
 * which only the safety-net key is read. Reading starts from the defaults and overrides them line
 * by line, so a file that cannot be read leaves the defaults. Writing creates the two enclosing
 * folders first and then replaces the whole file with a single line.
 */
#include "service/desktop_settings.h"

#include <cstdlib>
#include <sstream>

#include <sys/stat.h>

#include "files/regular_file.h"
#include "files/write_file.h"

namespace tolvan {

namespace {
constexpr const char* kSafetyNetKey = "safety-net";
// Byte limit handed to the file reader: 64 * 1024 = 65536.
constexpr std::size_t kSettingsLimit = 64 * 1024;
}  // namespace

std::string desktopSettingsPath()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // XDG_CONFIG_HOME counts only when it is absolute; otherwise $HOME/.config is used, or
    // "/.config" when HOME is unset.
    std::string base = xdg && xdg[0] == '/' ? std::string(xdg) : std::string(home ? home : "") + "/.config";
    // Trailing slashes are trimmed but a lone "/" is kept, so "/home/a//" becomes "/home/a" and
    // joins the suffix with a single slash.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/tolvan/tolvan_ide.conf";
}

DesktopSettings readDesktopSettings(const std::string& path)
{
    DesktopSettings settings;
    const RegularFile file = readRegularFile(path, kSettingsLimit);
    if (!file.ok())
        return settings;
    std::istringstream lines(file.bytes);
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        if (line.substr(0, eq) == kSafetyNetKey)
            settings.safetyNet = line.substr(eq + 1) != "off";
    }
    return settings;
}

std::string writeDesktopSettings(const DesktopSettings& settings, const std::string& path)
{
    // The folder may not exist on a fresh account.
    const std::string folder = files::folderOf(path);
    // Only two levels are created, for example ~/.config and ~/.config/tolvan; mkdir results are
    // not checked, so an existing folder is fine and the write reports any real problem.
    const std::string parent = files::folderOf(folder);
    ::mkdir(parent.c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    const std::string text = std::string(kSafetyNetKey) + "=" + (settings.safetyNet ? "on" : "off") + "\n";
    const files::WriteResult w = files::writeFileAt(path, text, 0600, files::Existing::Replace);
    return w.ok ? std::string() : w.message;
}

}  // namespace tolvan
