#pragma once
// A text's lines, for the files the tool reads a line at a time (the
// defaults file, a devices file) and the man page it writes.

#include <string>
#include <vector>

namespace tolvan::cli {

// The lines without their '\n'; a last line without one is a line too, an
// empty text has none. A line's number is its index plus one.
inline std::vector<std::string> textLines(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

}  // namespace tolvan::cli
