#pragma once
// A queue of text lines in one file of an opened folder, shared by the
// processes of a bench: each line goes in with a single write under an
// exclusive lock, and a taker holds the same lock while it hands the lines
// on, so a line is taken once.

#include <functional>
#include <string>
#include <vector>

#include "files/folder.h"

namespace tolvan::files {

// Appends line (which ends with '\n') to name in folder, creating it mode
// 0600, never through a link. Empty, or why the line could not be kept.
std::string appendLockedLine(const Folder& folder, const std::string& name, const std::string& line);

// Under the lock, hands every non-empty line (without its '\n') to take, which
// returns the lines to keep. Nothing kept: the file is removed. When take
// throws, the file stays as it was and the exception goes on. A missing file
// takes nothing; one larger than limit bytes is not read. Empty, or why the
// file could not be read or rewritten. The file is removed only while its
// name still refers to the file whose lines were taken.
std::string takeLockedLines(const Folder& folder, const std::string& name, std::size_t limit,
                            const std::function<std::vector<std::string>(const std::vector<std::string>&)>& take);

}  // namespace tolvan::files
