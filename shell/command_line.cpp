/*
 * Reads the command line before any window exists and builds start-up text. selectsUnregister
 * splits a line at blanks and tabs and tests each token with optionSelectsUnregister;
 * archiveArgument and startRequest both use it to pass over the unregister option. startRequest
 * sorts each argv entry into our options, the window system's options (stepping over their values)
 * and plain names. readableName turns file-name bytes into shown text, and versionText joins the
 * version strings.
 */
#include "shell/command_line.h"

#include <cctype>
#include <cstring>

#include "shell/version.h"

namespace tolvan {

namespace {

constexpr std::string_view kUnregister = "unregister";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A lone "-" or "/" leaves empty text, which counts as a prefix and so selects unregistering. The
// text is cut at '=', '/', blank or tab. "-UNREG=1" gives "UNREG", a case-blind prefix, so true;
// "/unregistered" gives 12 letters, more than 10, so false; "--unregister" gives "-unregister", 11
// characters, so false.
bool optionSelectsUnregister(std::string_view token)
{
    if (token.empty() || (token[0] != '-' && token[0] != '/'))
        return false;
    std::string_view text = token.substr(1);
    const std::size_t end = text.find_first_of("=/ \t");
    if (end != std::string_view::npos)
        text = text.substr(0, end);
    // Longer text can be no prefix, and this test also keeps the index of the loop below within
    // kUnregister.
    if (text.size() > kUnregister.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != kUnregister[i])
            return false;
    }
    return true;
}

}  // namespace

bool selectsUnregister(std::string_view commandLine)
{
    std::size_t pos = 0;
    // Runs of blanks and tabs separate the tokens; a run at the end leaves end == pos, and that
    // empty token is skipped.
    while (pos < commandLine.size()) {
        while (pos < commandLine.size() && isBlank(commandLine[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < commandLine.size() && !isBlank(commandLine[end]))
            ++end;
        if (end > pos && optionSelectsUnregister(commandLine.substr(pos, end - pos)))
            return true;
        pos = end;
    }
    return false;
}

// Each argument is split again, so a single argument "a.tvn -u" selects unregistering through its
// second token.
bool selectsUnregister(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments) {
        if (selectsUnregister(std::string_view(argument)))
            return true;
    }
    return false;
}

Qt::WindowStates startWindowState(Qt::WindowStates requested)
{
    // Maximised, full-screen and hidden requests all fall to the plain state; a minimised request
    // comes back alone, with its other flags dropped.
    if (requested.testFlag(Qt::WindowMinimized))
        return Qt::WindowMinimized;
    return Qt::WindowNoState;
}

bool startedFromDesktop(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments) {
        if (argument == std::string_view(kDesktopOption))
            return true;
    }
    return false;
}

std::string archiveArgument(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments) {
        // An absolute path is kept: "/home/a.tvn" gives the option text "home", cut at its second
        // '/', and "home" is no prefix of "unregister".
        if (argument.empty() || argument[0] == '-' || selectsUnregister(std::string_view(argument)))
            continue;
        return argument;
    }
    return {};
}

std::string desktopWorkingDirectory(const char* xdgConfigHome, const char* home)
{
    std::string base;
    // Only an absolute XDG_CONFIG_HOME is used; a relative or empty one falls back to the home
    // folder, and a null home gives "/.config".
    if (xdgConfigHome && xdgConfigHome[0] == '/')
        base = xdgConfigHome;
    else
        base = std::string(home ? home : "") + "/.config";
    // Trailing slashes are trimmed but a lone "/" is kept, so "/cfg//" ends as "/cfg/tolvan".
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/tolvan";
}

namespace {

// The window system's options that QApplication takes, with or without a value.
constexpr const char* kToolkitOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon", "qwindowtitle",
    "session",  "style",              "stylesheet",    "display", "geometry",       "title",       "name",
    "visual",   "ncols",              "cmap",          "qmljsdebugger", "screen"};
// These flags take no value; they are accepted without stepping over the next argument.
constexpr const char* kToolkitFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

// The option's name without its dashes and any "=value".
std::string_view optionName(std::string_view token)
{
    // Every leading dash goes, so "-style", "--style" and "--style=fusion" all give "style".
    while (!token.empty() && token[0] == '-')
        token.remove_prefix(1);
    return token.substr(0, token.find('='));
}

}  // namespace

StartRequest startRequest(int argc, const char* const* argv)
{
    StartRequest request;
    for (int i = 1; i < argc; ++i) {
        const std::string_view token = argv[i];
        // "--" ends the scan, so later tokens are neither checked nor stepped over.
        if (token == "--")
            break;
        // Help and version return at once, so whichever comes first wins, even after a bad option
        // has been recorded.
        if (token == "--help" || token == "-h")
            return {StartRequest::Kind::Help, {}};
        if (token == "--version")
            return {StartRequest::Kind::Version, {}};
        // Archive names and any token not starting with '-', '/'-options included, are passed over
        // here.
        if (token.empty() || token[0] != '-')
            continue;
        if (token == kDesktopOption || selectsUnregister(token))
            continue;
        // The screenshot folder is stepped over, so a folder name that starts with '-' is not read
        // as an option.
        if (token == "--screenshot") {
            ++i;
            continue;
        }
        const std::string_view name = optionName(token);
        bool known = false;
        // An option with a value and no '=' takes the next argument as that value: "-platform xcb"
        // steps over "xcb", while "-platform=xcb" steps over nothing.
        for (const char* option : kToolkitOptionsWithValue) {
            if (name == option) {
                known = true;
                if (token.find('=') == std::string_view::npos)
                    ++i;
            }
        }
        for (const char* option : kToolkitFlags)
            known = known || name == option;
        // Only the first unknown option is kept, and the scan goes on, so a later --help or
        // --version still wins.
        if (!known && request.kind == StartRequest::Kind::Run)
            request = {StartRequest::Kind::BadOption, std::string(token)};
    }
    return request;
}

// Decodes one UTF-8 sequence at i. A valid sequence is copied whole; otherwise only its first byte
// is escaped, and decoding resumes at the next byte.
std::string readableName(const std::string& bytes)
{
    std::string out;
    std::size_t i = 0;
    auto escaped = [&out](unsigned char c) {
        static const char kHex[] = "0123456789ABCDEF";
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3, 11110xxx
        // 4. A continuation byte, or 0xF8 and above, gives 0, which is never valid.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = length > 0 && i + length <= bytes.size();
        unsigned code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past the last are not text.
        static const unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, below the 0x80 least for two bytes, and ED A0 80 decodes to the
        // surrogate 0xD800. In both the lead byte shows as "\xC0" or "\xED", and each continuation
        // byte, having length 0, is escaped on its own.
        valid = valid && code >= kLeast[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        // Single bytes below 0x20, such as a newline, are escaped too and show as "\x0A"; C3 A9
        // decodes to 0xE9 and is copied as it is.
        if (valid && (length > 1 || c >= 0x20)) {
            out.append(bytes, i, length);
            i += length;
        } else {
            escaped(c);
            ++i;
        }
    }
    return out;
}

// Unlike startRequest, this scan also finds "--version" after "--".
bool asksForVersion(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0)
            return true;
    }
    return false;
}

std::string versionText()
{
    std::string text;
    text += std::string(version::kProductLine) + "\n";
    text += std::string(version::kVersionLine) + "\n";
    text += std::string(version::kDateLine) + "\n";
    text += std::string(version::kInternalName) + " " + version::kProductVersion + " (file version "
        + version::kFileVersion + ")\n";
    text += std::string(version::kCopyright) + "\n";
    return text;
}

}  // namespace tolvan
