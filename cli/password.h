#pragma once
// A database password typed on the command line is readable by every user
// of the computer (ps, /proc/PID/cmdline) for the whole run: the tool blanks
// it in its own arguments at once and says where a password belongs.

#include <string>
#include <utility>
#include <vector>

namespace tolvan::cli {

// Where the passwords in one argument are: [begin, end) of each, for a
// postgresql:// URL (user:PASSWORD@, password=PASSWORD) alone or after --history=.
std::vector<std::pair<std::size_t, std::size_t>> passwordSpans(const std::string& argument);

// Overwrites every such password in argv in place; true when there was one.
bool hidePasswordsInArguments(int argc, char** argv);

}  // namespace tolvan::cli
