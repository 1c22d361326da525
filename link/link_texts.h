#pragma once
// Texts of the serial link's own refusals: the device map (ports.conf and the
// TOLVAN_COM<N> variables) and the port's open. They end up in the cause
// lines that both the command line and the desktop application show.

namespace tolvan::link_texts {

// "<file> line <n>: <what>"
inline constexpr const char* kPortsConfAt = "%s line %d: %s";
inline constexpr const char* kPortsConfNotUnderstood = "expected COM<N>=<device path>, found \"%s\"";
inline constexpr const char* kPortsConfBadNumber = "\"%s\" is no COM port number (1 and up)";
inline constexpr const char* kPortsConfNoDevice = "COM%d names no device";
inline constexpr const char* kPortsConfTwice = "COM%d is named again (first on line %d)";
inline constexpr const char* kPortsConfNul = "holds a NUL byte";
inline constexpr const char* kEnvironmentBlank = "%s holds no device path";
inline constexpr const char* kNoSuchComPort = "COM %d is no port: COM ports are numbered from 1";

// Why the port could not be opened.
inline constexpr const char* kNoDevicePath = "no device path given";
inline constexpr const char* kHeldByAnotherProgram = "held by another program";
// Appended to kHeldByAnotherProgram when the holder is known: PID, program.
inline constexpr const char* kHeldBy = " (PID %d, %s)";

}  // namespace tolvan::link_texts
