#pragma once
// Texts of the command line's own checks on its streams, the serial number
// text and the `port` command's configuration problems.

namespace tolvan::cli {

inline constexpr const char* kOutputFailed = "tolvan: cannot write standard output: %s";
inline constexpr const char* kWriteFailed = "a write failed";
inline constexpr const char* kSerialNotUtf8 =
    "Serial No. is not valid UTF-8 text; it must be 10 characters of the Latin-1 set";
inline constexpr const char* kSerialNotLatin1 =
    "Serial No. holds \"%s\", which is not in the Latin-1 set the radio stores; use 10 Latin-1 characters";
inline constexpr const char* kPortComIniUnreadable = "com.ini in %s cannot be read: %s";
inline constexpr const char* kPortComIniNoPort = "com.ini in %s names no COM port 1 to 9";
inline constexpr const char* kPortStartDirectoryGone =
    "the directory tolvan was started in cannot be found (%s), so neither can com.ini";
inline constexpr const char* kPortMappingBroken = "COM %d has no device: %s";

}  // namespace tolvan::cli
