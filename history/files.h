#pragma once
// The history's files are the technician's alone: mode 0600 in a 0700 folder.

#include <string>

namespace tolvan::history {

// Creates the folder holding `file` (and missing parents) with mode 0700.
// Returns an empty text, or why it failed.
std::string makePrivateFolderFor(const std::string& file);
// Creates `file` with mode 0600 when missing, narrows it to 0600 when it is ours.
std::string makePrivateFile(const std::string& file);

}  // namespace tolvan::history
