#include "cli/password.h"

#include <cctype>
#include <cstring>

namespace tolvan::cli {

std::vector<std::pair<std::size_t, std::size_t>> passwordSpans(const std::string& argument)
{
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::size_t start = 0;
    if (argument.rfind("--history=", 0) == 0)
        start = 10;
    if (argument.compare(start, 13, "postgresql://") != 0 && argument.compare(start, 11, "postgres://") != 0)
        return spans;
    const std::size_t rest = argument.find("://", start) + 3;
    const std::size_t query = argument.find('?', rest);
    const std::size_t slash = argument.find('/', rest);
    const std::size_t authorityEnd = std::min(query, slash);
    // The last '@' before the path or query ends the user part, so a password holding '@' is
    // covered whole.
    const std::size_t at = argument.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
    if (at != std::string::npos && at >= rest) {
        const std::size_t colon = argument.find(':', rest);
        if (colon != std::string::npos && colon < at && colon + 1 < at)
            spans.emplace_back(colon + 1, at);
    }
    std::size_t pos = query;
    while (pos != std::string::npos && (pos = argument.find("password=", pos)) != std::string::npos) {
        // Only a key right after '?' or '&' counts, so "xpassword=" is skipped; an empty value
        // gives no span.
        const bool key = argument[pos - 1] == '?' || argument[pos - 1] == '&';
        const std::size_t value = pos + 9;
        const std::size_t end = std::min(argument.find('&', value), argument.size());
        if (key && end > value)
            spans.emplace_back(value, end);
        pos = value;
    }
    return spans;
}

bool hidePasswordsInArguments(int argc, char** argv)
{
    bool found = false;
    for (int i = 1; i < argc; ++i) {
        for (const auto& [begin, end] : passwordSpans(argv[i])) {
            std::memset(argv[i] + begin, '*', end - begin);
            found = true;
        }
    }
    return found;
}

}  // namespace tolvan::cli
