#pragma once
// Start-up rules that need no window: the "unregister" option, the window
// state the frame starts in, and --version.

#include <string>
#include <string_view>
#include <vector>

#include <Qt>

namespace tolvan {

// True when an option of the command line selects unregistering: a token
// starting with '-' or '/' whose text (up to '=', '/', blank or tab) is a
// case-blind prefix of "unregister". A lone "-" counts; "/unregistered" and
// plain file names do not. Arguments are split again at blanks and tabs, as
// one command line would be.
bool selectsUnregister(const std::vector<std::string>& arguments);
bool selectsUnregister(std::string_view commandLine);

// The frame never starts maximised, full screen or hidden; only a minimised
// start is kept.
Qt::WindowStates startWindowState(Qt::WindowStates requested);

inline constexpr const char* kDesktopOption = "--desktop";

// The option the desktop entry passes: started from the desktop menu or a
// file manager rather than a terminal.
bool startedFromDesktop(const std::vector<std::string>& arguments);

// The archive named on the command line: the first argument that is no
// option (neither "-..." nor an unregister option written with '/'); empty
// when there is none.
std::string archiveArgument(const std::vector<std::string>& arguments);

// The working folder of a start from the desktop: $XDG_CONFIG_HOME/tolvan,
// or ~/.config/tolvan when that is unset, empty or relative. Null pointers
// stand for unset variables.
std::string desktopWorkingDirectory(const char* xdgConfigHome, const char* home);

// What the command line asks of the program before any window exists.
struct StartRequest {
    enum class Kind { Run, Help, Version, BadOption };
    Kind kind = Kind::Run;
    std::string option;  // BadOption: the option not understood
};
// Our options (--help, -h, --version, --desktop, --screenshot DIR, the
// unregister option), the window system's own (-platform NAME, -style NAME,
// ...) and archive names; "--" ends the options. The first of --help and
// --version wins; anything else starting with '-' is a bad option.
StartRequest startRequest(int argc, const char* const* argv);

namespace command_line_texts {
inline constexpr const char* kUsage =
    "Usage: tolvan_ide [OPTION]... [ARCHIVE.tvn]\n"
    "Tolvan Tool: program radio codeplugs, Temp Comp values and serial numbers.\n"
    "\n"
    "  ARCHIVE.tvn     load this archive at the start, as Load Archive would\n"
    "  --desktop       started from the desktop menu: work in $XDG_CONFIG_HOME/tolvan\n"
    "                  (com.ini, ports.conf, title.bmp) instead of the current folder\n"
    "  -unregister     remove the *.tvn file type and the desktop entry, then start\n"
    "  -h, --help      show this help and exit\n"
    "      --version   show the version and exit\n"
    "\n"
    "The command-line tool for the same work is tolvan (tolvan --help).\n";
// %s: the option.
inline constexpr const char* kBadOption = "tolvan_ide: unknown option '%s'\nTry 'tolvan_ide --help' for more information.\n";
}  // namespace command_line_texts

// A file name as bytes, shown readably: valid UTF-8 as it is, any other byte
// as \xNN, so a name in another encoding can be told and still be opened.
std::string readableName(const std::string& bytes);

// "--version" anywhere among the arguments (argv[0] excluded).
bool asksForVersion(int argc, const char* const* argv);
std::string versionText();

}  // namespace tolvan
