/*
 * Drives a serial device for the radio link. It opens the device by COM number through the device
 * map or by direct path, takes an advisory lock, and refuses any device that other processes hold.
 * The line is set raw at 9600 8N1, and the kernel's fault counters are turned into status bits.
 * Writes run against stall deadlines and wait out the time the bytes need on the line, while reads
 * end on a total deadline or a quiet gap. Open failures are kept in thread-local state that
 * callers read after a PortInUseError.
 */
#include "link/posix_port.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include "link/device_map.h"
#include "link/errors.h"
#include "link/line_trace.h"
#include "link/link_texts.h"
#include "protocol/timing.h"

namespace tolvan {

namespace {

// A status with none of the mapped fault bits: the refusal itself is the fault.
constexpr long kModeNotSupported = 0x8000;
constexpr std::int64_t kNsPerMs = 1000000;
// The read ends when the line is this quiet after a byte.
constexpr std::int64_t kReadIntervalNs = 1 * kNsPerMs;
// Milliseconds given to delay().pause after every write.
constexpr unsigned kPauseAfterWriteMs = 30;

// Thread-local so each radio worker reads only the failure of its own last open; failOpen sets
// these before throwing.
thread_local std::string t_lastOpenFailure;
thread_local int t_lastOpenErrno = 0;
thread_local PortHolder t_lastOpenHolder;

// CLOCK_MONOTONIC, so changes to the wall clock do not move any deadline.
std::int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Waits for events until an absolute deadline; 0 when it passed, -1 on failure.
int pollUntil(int fd, short events, std::int64_t deadlineNs, short& revents)
{
    // The time left is recomputed each turn, so an EINTR restart cannot stretch the wait. For
    // example, with 5 ms left and an interrupt after 2 ms, the next ppoll gets 3 ms.
    for (;;) {
        const std::int64_t left = deadlineNs - monotonicNs();
        if (left <= 0)
            return 0;
        timespec rel{};
        rel.tv_sec = static_cast<time_t>(left / 1000000000);
        rel.tv_nsec = static_cast<long>(left % 1000000000);
        pollfd p{fd, events, 0};
        const int r = ppoll(&p, 1, &rel, nullptr);
        if (r < 0 && errno == EINTR)
            continue;
        revents = p.revents;
        return r;
    }
}

std::string describeOpenErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return "no such device";
    case EACCES:
    case EPERM:
        return "permission denied";
    case EBUSY:
    case EWOULDBLOCK:
        return link_texts::kHeldByAnotherProgram;
    case ENOTTY:
        return "not a terminal";
    default:
        return std::generic_category().message(error);
    }
}

// Stores errno and text, then throws; callers read them through lastOpenErrno and lastOpenFailure.
[[noreturn]] void failOpen(int error, std::string why)
{
    t_lastOpenErrno = error;
    t_lastOpenFailure = std::move(why);
    throw PortInUseError();
}

// Set by tests before any port opens; atomic as every radio worker reads it.
std::atomic<FaultCountSource> g_faultCountSource{nullptr};

// A test source, when set, replaces the ioctl. Returning false makes the port run without
// counters, and lineErrors then reports 0.
bool readFaultCounts(int fd, LineFaultCounts& counts)
{
    if (const FaultCountSource source = g_faultCountSource.load())
        return source(fd, counts);
#if defined(__linux__) && defined(TIOCGICOUNT)
    serial_icounter_struct icount{};
    if (ioctl(fd, TIOCGICOUNT, &icount) != 0)
        return false;
    counts.breaks = static_cast<std::uint32_t>(icount.brk);
    counts.framing = static_cast<std::uint32_t>(icount.frame);
    counts.overrun = static_cast<std::uint32_t>(icount.overrun);
    counts.parity = static_cast<std::uint32_t>(icount.parity);
    counts.bufferOverrun = static_cast<std::uint32_t>(icount.buf_overrun);
    return true;
#else
    (void)fd;
    (void)counts;
    return false;
#endif
}

// Speeds missing from the table give 0.
unsigned baudFromSpeed(speed_t speed)
{
    static const struct {
        speed_t speed;
        unsigned baud;
    } table[] = {{B1200, 1200},     {B2400, 2400},     {B4800, 4800},   {B9600, 9600},
                 {B19200, 19200},   {B38400, 38400},   {B57600, 57600}, {B115200, 115200},
                 {B230400, 230400}};
    for (const auto& row : table)
        if (row.speed == speed)
            return row.baud;
    return 0;
}

}  // namespace

void setFaultCountSource(FaultCountSource source) { g_faultCountSource.store(source); }

// Each counter that changed sets its bit, whatever the size of the change. For example, breaks
// going from 3 to 4 with the others unchanged gives 0x0010.
long lineStatusFromCounts(const LineFaultCounts& before, const LineFaultCounts& now)
{
    long status = 0;
    if (now.breaks != before.breaks)
        status |= 0x0010;
    if (now.framing != before.framing)
        status |= 0x0008;
    if (now.overrun != before.overrun)
        status |= 0x0002;
    if (now.parity != before.parity)
        status |= 0x0004;
    if (now.bufferOverrun != before.bufferOverrun)
        status |= 0x0001;
    return status;
}

// --- descriptor -------------------------------------------------------------

void PosixCommunicationPort::Device::open(const std::string& path)
{
    // Cleared first, so a successful open leaves no stale failure from an earlier one.
    t_lastOpenFailure.clear();
    t_lastOpenErrno = 0;
    t_lastOpenHolder = PortHolder{};
    if (path.find_first_not_of(" \t\r\n\v\f") == std::string::npos)
        failOpen(ENOENT, link_texts::kNoDevicePath);
    // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK makes open,
    // read and write return at once so poll deadlines govern them.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        failOpen(error, describeOpenErrno(error));
    }
    if (!isatty(fd)) {
        const int error = errno;
        ::close(fd);
        failOpen(error, "not a terminal");
    }
    // Only what ends with this process keeps others out: the advisory lock
    // (root included) and the refusal below. The terminal's exclusive flag
    // is not used, since a killed run would leave it set in the device.
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Saved immediately, because otherHolders may change errno.
    const int lockError = errno;
    // A program that opened the device without the lock (a terminal program,
    // a modem manager) would share the line with us.
    const std::vector<PortHolder> holders = otherHolders(fd);
    // Either a held lock or any other holder refuses the device, but only the first holder is
    // named.
    if (!locked || !holders.empty()) {
        ::close(fd);
        std::string why = link_texts::kHeldByAnotherProgram;
        if (!holders.empty()) {
            t_lastOpenHolder = holders.front();
            char text[512];
            std::snprintf(text, sizeof text, link_texts::kHeldBy, holders.front().pid,
                          holders.front().program.c_str());
            why += text;
        }
        // When the lock succeeded but other processes hold the device, the recorded errno is
        // EBUSY.
        failOpen(locked ? EBUSY : lockError, why);
    }
    // fd_ is set only after every check passes, so the destructor releases only an accepted
    // descriptor.
    fd_ = fd;
}

PosixCommunicationPort::Device::~Device()
{
    if (fd_ < 0)
        return;
    flock(fd_, LOCK_UN);
    ::close(fd_);
}

// --- construction -----------------------------------------------------------

PosixCommunicationPort::PosixCommunicationPort(int portNumber, unsigned baudRate, int parity, unsigned byteSize,
                                               int stopBits, int echo)
    : CommunicationPort(echo), portNumber_(portNumber)
{
    // A mapping that cannot be understood opens nothing, not even a default.
    ComDevice device = lookupComDevice(portNumber);
    // A mapping problem is recorded with EINVAL, and its text becomes the open failure.
    if (!device.ok()) {
        t_lastOpenHolder = PortHolder{};
        failOpen(EINVAL, device.problem);
    }
    devicePath_ = std::move(device.path);
    openAndConfigure(baudRate, parity, byteSize, stopBits);
}

// Bypasses the device map; portNumber_ is 0 here.
PosixCommunicationPort::PosixCommunicationPort(const std::string& devicePath, unsigned baudRate, int parity,
                                               unsigned byteSize, int stopBits, int echo)
    : CommunicationPort(echo), devicePath_(devicePath), portNumber_(0)
{
    openAndConfigure(baudRate, parity, byteSize, stopBits);
}

// Settings are read back from the device's current termios before configure. PARENB with PARODD
// maps to 1, PARENB alone to 2, and none to 0. Stop codes are 0 for one, 1 for one and a half, and
// 2 for two, as bitsPerCharacter reads them. The counter baseline is read here, so the first
// lineErrors reports only faults after the open.
void PosixCommunicationPort::openAndConfigure(unsigned baudRate, int parity, unsigned byteSize, int stopBits)
{
    device_.open(devicePath_);
    if (tcgetattr(device_.fd(), &lineState_) != 0)
        raiseRefusal();
    baudRate_ = baudFromSpeed(cfgetospeed(&lineState_));
    parity_ = (lineState_.c_cflag & PARENB) ? ((lineState_.c_cflag & PARODD) ? 1 : 2) : 0;
    switch (lineState_.c_cflag & CSIZE) {
    case CS5: byteSize_ = 5; break;
    case CS6: byteSize_ = 6; break;
    case CS7: byteSize_ = 7; break;
    default: byteSize_ = 8; break;
    }
    stopBits_ = (lineState_.c_cflag & CSTOPB) ? 2 : 0;
    hasCounters_ = readFaultCounts(device_.fd(), counted_);
    configure(baudRate, parity, byteSize, stopBits);
}

// --- settings ---------------------------------------------------------------

void PosixCommunicationPort::storeBaudRate(unsigned /*rate*/) { baudRate_ = 9600; }

void PosixCommunicationPort::storeParity(int code)
{
    if (code >= 0 && code <= 2)
        parity_ = code;
}

void PosixCommunicationPort::storeByteSize(unsigned bits)
{
    if (bits < 4 || bits > 8)
        throw CharacterSizeSettingError();
    byteSize_ = 8;
}

void PosixCommunicationPort::storeStopBits(int code)
{
    if (code >= 0 && code <= 2)
        stopBits_ = code;
}

// Stores all four settings and then applies them with a single tcsetattr.
void PosixCommunicationPort::configure(unsigned baudRate, int parity, unsigned byteSize, int stopBits)
{
    storeBaudRate(baudRate);
    storeParity(parity);
    storeByteSize(byteSize);
    storeStopBits(stopBits);
    applyLineState();
}

void PosixCommunicationPort::setBaudRate(unsigned rate)
{
    storeBaudRate(rate);
    applyLineState();
}

void PosixCommunicationPort::setParity(int code)
{
    storeParity(code);
    applyLineState();
}

void PosixCommunicationPort::setByteSize(unsigned bits)
{
    storeByteSize(bits);
    applyLineState();
}

void PosixCommunicationPort::setStopBits(int code)
{
    storeStopBits(code);
    applyLineState();
}

// Start bit plus data bits plus parity plus stop bits; 8N1 gives 1 + 8 + 0 + 1 = 10.
double PosixCommunicationPort::bitsPerCharacter()
{
    const double stop = stopBits_ == 1 ? 1.5 : stopBits_ == 2 ? 2.0 : 1.0;
    return 1.0 + byteSize_ + (parity_ != 0 ? 1.0 : 0.0) + stop;
}

// In seconds; at 10 bits and 9600 baud this is about 1.04 ms.
long double PosixCommunicationPort::characterTime()
{
    return static_cast<long double>(bitsPerCharacter()) / static_cast<long double>(baudRate());
}

void PosixCommunicationPort::applyLineState()
{
    // The line runs 9600 8N1 whatever was asked for.
    baudRate_ = 9600;
    parity_ = 0;
    byteSize_ = 8;
    stopBits_ = 0;

    // Starts from the last applied state, so fields not set here keep their values; lineState_
    // changes only after tcsetattr succeeds.
    termios t = lineState_;
    // Raw: replies carry 0x11, 0x13 and 0x0D, which must arrive untouched.
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // CRTSCTS is cleared to turn off hardware flow control; CLOCAL ignores the modem lines, and
    // CREAD enables the receiver.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    // Reads are bounded by our own deadlines, not by the driver.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    if (tcsetattr(device_.fd(), TCSANOW, &t) != 0)
        raiseRefusal();
    lineState_ = t;
}

// --- line status ------------------------------------------------------------

long PosixCommunicationPort::lineErrors()
{
    if (!hasCounters_)
        return 0;
    LineFaultCounts now;
    if (!readFaultCounts(device_.fd(), now))
        return 0;
    // Reading clears: each fault is reported once.
    const long status = lineStatusFromCounts(counted_, now);
    counted_ = now;
    return status;
}

// Passes any fault bits seen since the last read; with none, the refusal is passed as
// kModeNotSupported.
void PosixCommunicationPort::raiseRefusal()
{
    const long status = lineErrors();
    raiseLineError(status != 0 ? status : kModeNotSupported);
}

// --- byte link --------------------------------------------------------------

void PosixCommunicationPort::handOver(const unsigned char* bytes, unsigned count)
{
    // The stall deadline is renewed after each write that makes progress, so kOutputStallMs
    // without progress throws OutputBufferFull. An error or hang-up without POLLOUT goes to
    // raiseRefusal.
    const int fd = device_.fd();
    std::size_t done = 0;
    std::int64_t stallDeadline = monotonicNs() + kOutputStallMs * kNsPerMs;
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            stallDeadline = monotonicNs() + kOutputStallMs * kNsPerMs;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            short revents = 0;
            const int r = pollUntil(fd, POLLOUT, stallDeadline, revents);
            if (r == 0)
                throw OutputBufferFull();
            if (r < 0 || (!(revents & POLLOUT) && (revents & (POLLERR | POLLHUP | POLLNVAL))))
                raiseRefusal();
            continue;
        }
        // The device is gone (EIO after a hang-up) or refuses outright.
        raiseRefusal();
    }
}

// Ticks are taken before the handover, so the line-time wait below counts from the start of the
// write.
void PosixCommunicationPort::write(const unsigned char* bytes, unsigned count)
{
    TickSource& clock = tickSource();
    const std::uint32_t start = clock.ticks();
    handOver(bytes, count);
    while (tcdrain(device_.fd()) != 0 && errno == EINTR) {
    }
    // Drivers that report "drained" early (pseudo-terminals, some adapters)
    // must not make a frame look faster than the line can carry it.
    // (The tolerance keeps 96 characters of 10/9600 s at 100 ms, not 101.)
    const auto onLineMs = static_cast<std::uint32_t>(
        std::ceil(static_cast<long double>(count) * characterTime() * 1000.0L - 1e-9L));
    for (std::uint32_t elapsed = clock.ticks() - start; elapsed < onLineMs; elapsed = clock.ticks() - start)
        clock.sleepTicks(onLineMs - elapsed);
    if (LineTrace* trace = lineTrace())
        trace->sent(bytes, count);
    delay().pause(kPauseAfterWriteMs);
}

void PosixCommunicationPort::writeWithEchoTest(const unsigned char* bytes, unsigned count)
{
    write(bytes, count);
    // With echo testing on, the device is expected to send the bytes back; a short or different
    // echo throws DataCollision.
    if (echoTest == 0 || count == 0)
        return;
    std::vector<unsigned char> echo(count);
    waitForInput(count, 1);
    const int got = read(echo.data(), static_cast<int>(count));
    if (got != static_cast<int>(count) || std::memcmp(echo.data(), bytes, count) != 0)
        throw DataCollision();
}

int PosixCommunicationPort::read(unsigned char* destination, int count)
{
    if (destination == nullptr)
        return 0;
    destination[0] = 0x14;
    if (count <= 0)
        return 0;

    const int fd = device_.fd();
    // The total budget is 1 ms per requested byte, so 20 bytes allow 20 ms. After any byte
    // arrives, the deadline shrinks to 1 ms of quiet, capped by that total.
    const std::int64_t totalDeadline = monotonicNs() + count * kNsPerMs;
    std::int64_t deadline = totalDeadline;
    int got = 0;
    while (got < count) {
        short revents = 0;
        if (pollUntil(fd, POLLIN, deadline, revents) <= 0)
            break;
        const ssize_t n = ::read(fd, destination + got, static_cast<std::size_t>(count - got));
        if (n > 0) {
            got += static_cast<int>(n);
            deadline = std::min(totalDeadline, monotonicNs() + kReadIntervalNs);
            continue;
        }
        // Retries a wakeup that found nothing to read, unless the poll reported an error or a
        // hang-up.
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && !(revents & (POLLERR | POLLHUP | POLLNVAL)))
            continue;
        // End of file, EIO after a hang-up, a vanished device: keep what came.
        break;
    }
    if (got > 0) {
        if (LineTrace* trace = lineTrace())
            trace->received(destination, static_cast<std::size_t>(got));
    }
    // Faults counted during this read are passed on after the bytes are traced.
    raiseLineError(lineErrors());
    return got;
}

void PosixCommunicationPort::purgeInput()
{
    if (tcflush(device_.fd(), TCIFLUSH) != 0)
        raiseRefusal();
    // Faults of the bytes just discarded belong to nothing still to be read:
    // the next exchange counts from here.
    if (hasCounters_) {
        LineFaultCounts now;
        if (readFaultCounts(device_.fd(), now))
            counted_ = now;
    }
}

unsigned PosixCommunicationPort::bytesWaiting()
{
    int queued = 0;
    // A failed query or a negative count gives 0.
    if (ioctl(device_.fd(), FIONREAD, &queued) != 0 || queued < 0)
        return 0;
    return static_cast<unsigned>(queued);
}

// These return the failure of the last open on the calling thread.
std::string PosixCommunicationPort::lastOpenFailure() { return t_lastOpenFailure; }
int PosixCommunicationPort::lastOpenErrno() { return t_lastOpenErrno; }
PortHolder PosixCommunicationPort::lastOpenHolder() { return t_lastOpenHolder; }

}  // namespace tolvan
