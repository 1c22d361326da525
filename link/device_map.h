#pragma once
// Which device file stands for "COM N" on this machine.

#include <cstddef>
#include <string>

namespace tolvan {

// The device of COM N, or why there is none. A broken configuration never
// falls back to the default device: problem names the file and the line.
struct ComDevice {
    std::string path;
    std::string problem;
    bool ok() const { return problem.empty(); }
};

// $TOLVAN_COM<N> when set and non-empty; else a "COM<N>=<path>" line of
// ports.conf in the working directory; else /dev/ttyS<N-1>. A ports.conf
// that exists is read whole first: one that cannot be read, or holds a line
// other than a comment (#), a blank line or COM<N>=<path> (N from 1, each N
// once, a path of any characters but NUL), is a problem for every N, and so
// is a blank variable or N below 1.
ComDevice lookupComDevice(int portNumber);

// lookupComDevice's path; empty when it has a problem.
std::string comDevicePath(int portNumber);

// For diagnostics that report ports.conf's lines themselves (doctor): the
// device the variable or the first understood line names for COM N, the
// default when none, whatever else the file holds. Radio commands never use it.
std::string comDevicePathAsWritten(int portNumber);

// Bytes of ports.conf read at most; a longer file is refused.
inline constexpr std::size_t kPortsConfLimit = 1 << 20;

}  // namespace tolvan
