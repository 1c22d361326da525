#pragma once
// What a folder holds, by the names' bytes: a name in another encoding than
// the desktop's is listed and can be opened all the same. Each entry's kind
// is that of the name itself (a link is a link, never what it points to).

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace tolvan::files {

class Folder;

struct FolderEntry {
    enum class Kind { Regular, Folder, Link, Other };
    std::string name;  // bytes, as the file system has them
    Kind kind = Kind::Other;
    std::uint64_t size = 0;  // regular files only
    std::time_t modified = 0;
};

struct FolderListing {
    bool ok = false;
    std::vector<FolderEntry> entries;  // in the file system's order, without "." and ".."
    bool truncated = false;            // more than the bound: the rest is not listed
    std::string problem;               // one line naming the folder when not ok
};

// A folder holding more names than this is listed up to it: a chooser must
// not take the memory of a folder of millions.
inline constexpr std::size_t kListingBound = 20000;

FolderListing listFolder(const Folder& folder, std::size_t bound = kListingBound);

// Whether name ends in suffix (".tvn"), letters of any case.
bool hasSuffix(const std::string& name, const std::string& suffix);

}  // namespace tolvan::files
