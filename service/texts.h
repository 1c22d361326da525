/*
 * Every text the command flows show lives here as a constexpr C string, grouped by the command
 * that shows it: captions, archives, programming, serial number and Temp Comp, verify and backup,
 * the programming safety net, the causes beneath a failure, and interruption. Texts with %s, %d,
 * %zu, %ld, %02X or %03o are printf-style formats, so callers must pass arguments in the order and
 * of the types the conversions name; the rest are shown as they stand.
 */
#pragma once
// Every text the command flows show, in the system's own words.

namespace tolvan::texts {

// Captions.
inline constexpr const char* kNote = "NOTE";
inline constexpr const char* kError = "ERROR";
inline constexpr const char* kEntryError = "Entry Error";
inline constexpr const char* kWarning = " WARNING";

// Start-up and archives.
inline constexpr const char* kComNotConfigured = "COM port has not yet been configured. Please configure COM port now !!";
inline constexpr const char* kBitmapDirectory = "Resource bitmap not found!!";
inline constexpr const char* kArchiveLoaded = "Tolvan Archive File has been successfully loaded!!";
// Ours: a file that is no archive is refused, naming the problem beneath.
inline constexpr const char* kArchiveRefused = "Tolvan Archive File cannot be loaded !!";

// Program Radio Codeplug.
inline constexpr const char* kProgressTitle = "Programming radio codeplug.... Please wait.... ";
inline constexpr const char* kProgressDone = "% done";
inline constexpr const char* kProgrammed = "Radio has been successfully programmed !!";
inline constexpr const char* kCannotProgram = "Cannot program radio codeplug !!";
inline constexpr const char* kCodeplugStatus = "New codeplug programmed into radio";

// Read S/N No.
inline constexpr const char* kSerialStatusFormat = "Radio Serial No. :%s";
inline constexpr const char* kCannotReadSerial = "Unable to read radio serial no. !!";

// Temp Comp.
inline constexpr const char* kTempCompNotRead = "Temp Comp data could not be read !!";
// Temp Comp must be exactly 4 bytes, and the next text adds that its digits must be hexadecimal.
inline constexpr const char* kTempCompLength = "Length of Temp Comp data must be exactly 4 bytes";
// Ours: the window's filter refuses such characters as they are typed.
inline constexpr const char* kTempCompDigits = "Temp Comp data must be hexadecimal digits (0-9, A-F, a-f)";
inline constexpr const char* kTempCompWritten = "Temp Comp data has been written in successfully !!";
inline constexpr const char* kTempCompWriteError = "Error writing in Temp Comp data !!";

// Serial number programming.
inline constexpr const char* kSerialLength = "Serial No. must be exactly 10 characters";
inline constexpr const char* kPortUnavailable = "COM Port is currently in use or has not been configured";
inline constexpr const char* kSerialProgrammed = "Serial No. has been successfully programmed !!";
inline constexpr const char* kRadioCommunicationError = "Radio Communication Error!!";
inline constexpr const char* kSerialMayHaveChanged = "Serial No. may have been changed. Read radio again";

// Ours: verify and backup (command line only).
inline constexpr const char* kVerified = "Radio memory matches the archive !!";
inline constexpr const char* kVerifyDiffers = "Radio memory differs from the archive !!";
inline constexpr const char* kCannotVerify = "Cannot verify radio codeplug !!";
inline constexpr const char* kBackedUp = "Radio memory has been saved to the archive !!";
inline constexpr const char* kCannotBackUp = "Cannot back up radio codeplug !!";
// %s: the file a backup would have overwritten.
inline constexpr const char* kBackupFileExists = "%s already exists; choose another name";

// Ours: the safety net around programming (command line only).
inline constexpr const char* kPhaseIdentity = "identity";
inline constexpr const char* kPhaseBackup = "backup";
inline constexpr const char* kPhaseWrite = "write";
inline constexpr const char* kPhaseVerify = "verify";
// kWrongRadio is the headline; its detail takes the radio's serial number first, then the serial
// number of the radio the backup came from.
inline constexpr const char* kWrongRadio = "Backup was taken from another radio !!";
inline constexpr const char* kWrongRadioDetail = "radio serial number is %s; the backup was taken from %s";
// Both change texts take the value before programming first, then the value after, each already as
// text for %s.
inline constexpr const char* kSerialChanged = "serial number changed from %s to %s while programming";
inline constexpr const char* kTempCompChanged = "Temp Comp value changed from %s to %s while programming";
// These three have no placeholders: each is a lower-case phrase naming the step that failed.
inline constexpr const char* kIdentityReadFailed = "reading the serial number and Temp Comp value";
inline constexpr const char* kIdentityReReadFailed = "reading the serial number and Temp Comp value after writing";
inline constexpr const char* kVerifyReadFailed = "reading back after writing";
// The address arrives as text and the record index as an int; %02X prints each byte as at least
// two upper-case hex digits, so a byte of 10 shows as 0x0A.
inline constexpr const char* kFirstDifference = "first difference at address %s (record %d): radio 0x%02X, archive 0x%02X";
// %zu needs a std::size_t count and %ld a long byte total; any other argument types are undefined
// behaviour in printf.
inline constexpr const char* kDifferingRanges = "%zu differing ranges, %ld bytes";

// Ours: the cause beneath a failure, for the terminal, the details of a box and the history.
inline constexpr const char* kCausePrefix = "  cause: ";
// Arguments in order: user name, device path, group name.
inline constexpr const char* kNoPermission = "  user %s may not open %s, which belongs to group %s";
// Group comes before user here, the reverse of the line above, because usermod -aG takes the group
// first.
inline constexpr const char* kPermissionAdvice =
    "  advice: add the user to that group (sudo usermod -aG %s %s), then log in again";
// User name first, then the group that newgrp would start a shell with.
inline constexpr const char* kLogInAgainAdvice =
    "  advice: user %s is in that group, but this session started before that: log out and log in again (or start a shell with: newgrp %s)";
// Arguments: user, device, owner, group, then the mode, which %03o prints in octal with three
// digits, so mode 0660 shows as 660.
inline constexpr const char* kNoGroupHelps =
    "  user %s may not open %s (owner %s, group %s, mode %03o): no group of this user may read and write it";
// %s is the device's kernel name for the KERNEL== match; the rest of the udev rule is literal
// text.
inline constexpr const char* kAdministratorAdvice =
    "  advice: an administrator must change its owner, group or mode, for example with a udev rule: KERNEL==\"%s\", GROUP=\"dialout\", MODE=\"0660\"";
inline constexpr const char* kMissingDeviceAdvice =
    "  advice: the device is not there: plug in the radio's cable, then find its name with: tolvan port list";
// Both com.ini texts take the directory searched; the unreadable one adds the reason after it.
inline constexpr const char* kComIniMissing = "there is no com.ini in %s";
inline constexpr const char* kComIniUnreadable = "com.ini in %s cannot be read: %s";
inline constexpr const char* kStartDirectoryGone =
    "the directory the program was started in cannot be found (%s), so neither can com.ini";
inline constexpr const char* kStartDirectoryAdvice = "  advice: start the program again in an existing directory";
// The program holding the port, then its process ID as an int.
inline constexpr const char* kHolderAdvice = "  advice: end %s (PID %d), which has the port open, or choose another port";
inline constexpr const char* kComIniNoPort = "com.ini in %s names no COM port 1 to 9";
// N is literal text for the user to replace, not a placeholder.
inline constexpr const char* kComIniAdvice = "  advice: choose the radio's port with: tolvan port set N";

// Ours: a run stopped on request (cancel, a signal).
inline constexpr const char* kInterruptedClass = "Interrupted";
inline constexpr const char* kInterrupted = "interrupted on request";

}  // namespace tolvan::texts
