#pragma once
// The serial number as the radio stores it: Latin-1 bytes, one per
// character. The command line takes UTF-8 text.

#include <string>

namespace tolvan::cli {

struct Latin1Text {
    enum class Status { Ok, NotUtf8, OutsideLatin1 };
    Status status = Status::Ok;
    std::string bytes;      // one byte per character when Ok
    std::string offending;  // OutsideLatin1: the first such character, as UTF-8
};

// Decodes strict UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF) and keeps each character as its Latin-1 byte.
Latin1Text utf8ToLatin1(const std::string& utf8);

}  // namespace tolvan::cli
