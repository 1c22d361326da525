#pragma once
// SHA-256 of a file, to tell which archive was programmed.

#include <cstdint>
#include <optional>
#include <string>

namespace tolvan::history {

std::string sha256Hex(const std::string& bytes);

struct FileDigest {
    std::string sha256;
    std::int64_t bytes = 0;
};
std::optional<FileDigest> digestFile(const std::string& path);

}  // namespace tolvan::history
