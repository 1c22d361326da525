#pragma once
// A queue of text lines in one file, shared by the processes of a bench: each
// line goes in with a single write under an exclusive lock, and a taker holds
// the same lock while it hands the lines on, so a line is taken once.

#include <functional>
#include <string>
#include <vector>

namespace tolvan {

// Appends line (which ends with '\n'), creating the file mode 0600. Empty, or
// why the line could not be kept.
std::string appendLockedLine(const std::string& path, const std::string& line);

// Under the lock, hands every non-empty line (without its '\n') to take, which
// returns the lines to keep. Nothing kept: the file is removed. When take
// throws, the file stays as it was and the exception goes on. A missing file
// takes nothing. Empty, or why the file could not be read or rewritten.
std::string takeLockedLines(const std::string& path,
                            const std::function<std::vector<std::string>(const std::vector<std::string>&)>& take);

}  // namespace tolvan
