#pragma once
// The user's data folder: $XDG_DATA_HOME when absolute, else ~/.local/share,
// HOME taken from the environment or else from the user's passwd entry. Never
// a shared place such as /tmp: without any of them there is none.

#include <string>

namespace tolvan::files {

// Empty, with why set, when there is none.
std::string dataHome(std::string* why = nullptr);

// The tool's own folder below it, private like everything in it.
inline constexpr const char* kToolFolder = "tolvan";

}  // namespace tolvan::files
