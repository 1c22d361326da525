#pragma once
// A text from a printf pattern, for the warnings and messages of the history
// and of the programs that show its rows and backups.

#include <cstdio>
#include <string>

namespace tolvan::history {

template <typename... A>
std::string formatText(const char* pattern, A... args)
{
    const int n = std::snprintf(nullptr, 0, pattern, args...);
    std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(s.data(), s.size() + 1, pattern, args...);
    return s;
}

}  // namespace tolvan::history
