/*
 * Holds the printf formats and fixed lines of the port commands, the device selector and doctor;
 * none ends in a newline, which the callers add. Each conversion must keep matching what its
 * caller passes: user and group strings and an int mode for the access lines, a size_t count for
 * kSelectorAmbiguous.
 */
#pragma once
// Texts of tolvan port list, port set N DEVICE, the --device selector and
// tolvan doctor.

namespace tolvan::cli {

inline constexpr const char* kDevicesHeading = "Serial devices:";
inline constexpr const char* kNoDevicesFound = "  none found: plug in the radio's cable, then run tolvan port list again";
inline constexpr const char* kComHeading = "COM ports:";
inline constexpr const char* kBuiltInPort = "built-in serial port";
inline constexpr const char* kByIdLabel = "      by-id    %s";
inline constexpr const char* kByPathLabel = "      by-path  %s";
// %03o prints the permission bits the caller keeps with mode & 0777, so 0660 shows as 660.
inline constexpr const char* kAccessMayOpen = "      access   user %s may open it (group %s, mode %03o)";
inline constexpr const char* kAccessDenied = "      access   user %s may not open it: group %s, mode %03o (tolvan doctor tells the fix)";
inline constexpr const char* kNoDeviceFile = "      access   no device file %s";
inline constexpr const char* kHeldBy = "      held by  %s";
inline constexpr const char* kHeldByNobody = "      held by  no program";
inline constexpr const char* kFormatBad = "--format takes text or json";
inline constexpr const char* kFormatOnlyPortList = "--format belongs to port list";

// The selector failures say nothing was sent, matching the exit status 2 their callers return.
inline constexpr const char* kSelectorNoMatch = "tolvan: no serial device matches %s; nothing was sent";
inline constexpr const char* kSelectorAmbiguous = "tolvan: %s matches %zu serial devices; nothing was sent. Name one of them:";
inline constexpr const char* kSelectorMalformed =
    "tolvan: %s is not a USB selector: use usb:VID:PID or usb:VID:PID:SERIAL, VID and PID four hexadecimal digits";
inline constexpr const char* kSelectorPresent = "  present: %s";
inline constexpr const char* kSelectorNonePresent = "  present: no serial device (tolvan port list, tolvan doctor)";
// Shows a candidate as a ready --device value, then its summary in parentheses.
inline constexpr const char* kSelectorCandidate = "  --device %s    (%s)";
inline constexpr const char* kPortsWriteFailed = "Could not write ports.conf";
inline constexpr const char* kEnvironmentOverrides = "note: %s is set and names COM %d before ports.conf does";

inline constexpr const char* kDoctorHeading = "%s; user %s (uid %u); groups of this session: %s; in the group database: %s";
inline constexpr const char* kDoctorLine = "%-4s %s";
inline constexpr const char* kDoctorFix = " -- fix: %s";
inline constexpr const char* kDoctorSummary = "%d FAIL, %d WARN, %d OK";

}  // namespace tolvan::cli
