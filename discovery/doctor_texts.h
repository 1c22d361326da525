/*
 * Holds the fixed English texts of the doctor's findings and fixes, each a printf format that
 * format() in doctor.cpp fills in. The conversions in each string must match, in order and type,
 * the arguments its caller passes. %d takes a COM number, PID or line number, %03o takes
 * permission bits, and %s takes paths, names, joined lists or whole commands. A mismatch would be
 * caught only where the compiler checks the format attribute on format().
 */
#pragma once
// Texts of tolvan doctor's findings: printf formats, one per finding.

namespace tolvan::discovery::texts {

inline constexpr const char* kNoDevices = "no serial device found";
inline constexpr const char* kNoDevicesFix = "plug in the radio's cable, then run: tolvan port list";
inline constexpr const char* kDevice = "serial device %s: %s";
inline constexpr const char* kBuiltIn = "built-in serial port";
// Takes the user name only.
inline constexpr const char* kRoot = "user %s may open every serial device";
inline constexpr const char* kInGroup = "user %s is in group %s (%s)";
// Takes, in order, the user, the group, then the joined device paths.
inline constexpr const char* kNotLoggedIn = "user %s was added to group %s (%s) but this session started before that";
inline constexpr const char* kNotLoggedInFix = "log out and log in again (or start a shell with: newgrp %s)";
inline constexpr const char* kNotInGroup = "user %s is not in group %s, which owns %s";
inline constexpr const char* kNotInGroupFix = "sudo usermod -aG %s %s, then log out and log in again";
// Arguments in order: the user, the device path, the mode masked with 0777, and the kernel device
// name for the rule's KERNEL match.
inline constexpr const char* kAdministratorFix =
    "no group of user %s may read and write %s (mode %03o): an administrator must change it, for example with a udev "
    "rule: KERNEL==\"%s\", GROUP=\"dialout\", MODE=\"0660\"";
inline constexpr const char* kModemManagerAbsent = "ModemManager is not running";
inline constexpr const char* kModemManagerRunning =
    "ModemManager is running (PID %d) and probes USB serial adapters when they are plugged in";
inline constexpr const char* kModemManagerHolds = "ModemManager (PID %d) holds %s";
// The %s receives a whole rule built from kModemManagerUdevRule and sits inside single quotes,
// which works because that rule holds only double quotes.
inline constexpr const char* kModemManagerUdevFix =
    "echo '%s' | sudo tee -a /etc/udev/rules.d/99-tolvan-serial.rules && sudo udevadm control --reload && sudo udevadm trigger";
// Takes the adapter's vendor id, then its product id.
inline constexpr const char* kModemManagerUdevRule =
    "ATTRS{idVendor}==\"%s\", ATTRS{idProduct}==\"%s\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
inline constexpr const char* kModemManagerStopFix = "sudo systemctl disable --now ModemManager";
inline constexpr const char* kBrlttyAbsent = "brltty is not running";
// Takes the PID, then the joined id list, then the joined paths of the claimed devices.
inline constexpr const char* kBrlttyClaims = "brltty is running (PID %d) and claims USB serial adapters with ids %s such as %s";
inline constexpr const char* kBrlttyRunning =
    "brltty is running (PID %d) and claims USB serial adapters with ids %s when they are plugged in";
inline constexpr const char* kBrlttyFix =
    "sudo systemctl mask brltty-udev.service && sudo systemctl stop brltty-udev.service brltty.service";
inline constexpr const char* kNoComConfigured = "no COM port is configured";
inline constexpr const char* kChooseComFix = "tolvan port set N DEVICE (tolvan port list shows the devices)";
// Takes the COM number, its path, then the present device paths or "none".
inline constexpr const char* kComMissing = "COM %d -> %s is not present (present: %s)";
// Both %d receive the same COM number.
inline constexpr const char* kComMissingFix = "plug in the cable, or map COM %d to a present device: tolvan port set %d DEVICE";
// Takes the COM number, path, user and group name, then the mode bits printed as three octal
// digits.
inline constexpr const char* kComNoAccess = "COM %d -> %s may not be opened by user %s (group %s, mode %03o)";
inline constexpr const char* kComHeld = "COM %d -> %s is held by %s";
inline constexpr const char* kComHeldFix = "close %s, or stop it: %s";
inline constexpr const char* kComOpenFailed = "COM %d -> %s cannot be opened: %s";
inline constexpr const char* kComOpenFailedFix = "check the cable and the device: tolvan port list";
// The last %s is either empty or " (path)" with its leading space, so it attaches directly to the
// COM path.
inline constexpr const char* kComOk = "COM %d -> %s%s: present, may open, free";
inline constexpr const char* kComUnmapped = "COM %d is not mapped in ports.conf and means %s";
inline constexpr const char* kComUnmappedMissing = "COM %d is not mapped in ports.conf and %s is not present (present: %s)";
inline constexpr const char* kComIniOk = "com.ini in %s selects COM %d";
inline constexpr const char* kComIniMissing = "there is no com.ini in %s";
inline constexpr const char* kComIniUnreadable = "com.ini in %s cannot be read";
inline constexpr const char* kComIniUnreadableFix = "sudo chown %s %s";
inline constexpr const char* kComIniBad = "com.ini in %s names no COM port 1 to 9";
inline constexpr const char* kComIniFix = "tolvan port set N";
// States the default mapping that portsConf also tests against when it marks ports as configured.
inline constexpr const char* kPortsAbsent = "there is no ports.conf in %s (COM N means /dev/ttyS<N-1>)";
inline constexpr const char* kPortsOk = "ports.conf in %s is well-formed";
inline constexpr const char* kPortsUnreadable = "ports.conf in %s cannot be read";
// Takes the line number, that line's text, then what is wrong with it.
inline constexpr const char* kPortsBadLine = "ports.conf line %d \"%s\": %s";
inline constexpr const char* kPortsBadLineFix = "correct or remove that line in %s, or rewrite it with: tolvan port set N DEVICE";

}  // namespace tolvan::discovery::texts
