/*
 * Builds frames with the protocol's buildFrame and plays the tool's side of the radio's
 * pseudo-terminal for the tests. The free functions assemble requests and expected replies from an
 * opcode and data bytes. SlaveLine opens the device as a raw 9600-baud line, writes whole requests
 * and reads bytes against deadlines; exchange combines these into send, echo, one status byte and,
 * after 0x50, one frame sized from its own header.
 */
#pragma once
// The tool's side of the pseudo-terminal, written from scratch so the radio is
// checked against raw bytes rather than against the tool's own port code.

#include "protocol/sbep_frame.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace tolvan::sim::testing {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline Bytes makeFrame(int opcode, const Bytes& data = {})
{
    // frameLength gives the exact size buildFrame fills, so the buffer is sized first and written
    // in place.
    Bytes bytes(static_cast<std::size_t>(frameLength(opcode, static_cast<int>(data.size()))));
    buildFrame(bytes.data(), opcode, data.data(), static_cast<int>(data.size()));
    return bytes;
}

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes writeFrame(std::uint32_t address, const Bytes& data)
{
    // The address goes out as three bytes, high first, and bits above 24 are dropped: 0x001000
    // becomes 00 10 00, followed by the data.
    return makeFrame(kOpMemoryWrite, Bytes{static_cast<std::uint8_t>(address >> 16),
                                           static_cast<std::uint8_t>(address >> 8),
                                           static_cast<std::uint8_t>(address)} + data);
}

inline Bytes readFrame(std::uint32_t address, std::uint8_t n)
{
    // A read request holds the byte count before the three address bytes.
    return makeFrame(kOpMemoryRead, {n, static_cast<std::uint8_t>(address >> 16),
                                     static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)});
}

inline Bytes writeReply(int opcode, std::uint32_t address)
{
    return makeFrame(opcode, {static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
                              static_cast<std::uint8_t>(address)});
}

class SlaveLine {
public:
    explicit SlaveLine(const std::string& path)
    {
        // Non-blocking, so no write or read here can hang; waiting is done with poll. O_NOCTTY
        // keeps the device from becoming the process's controlling terminal.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            ADD_FAILURE() << "cannot open " << path << ": errno " << errno;
            return;
        }
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    ~SlaveLine()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SlaveLine(const SlaveLine&) = delete;
    SlaveLine& operator=(const SlaveLine&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    void send(const Bytes& bytes)
    {
        // Partial writes continue where they stopped; a full buffer (EAGAIN) waits up to 100 ms
        // for room, while any other error, or 2 s in all, ends the attempt and fails the check
        // below.
        std::size_t done = 0;
        const auto deadline = Clock::now() + 2s;
        while (done < bytes.size() && Clock::now() < deadline) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            } else {
                break;
            }
        }
        ASSERT_EQ(done, bytes.size()) << "line refused bytes";
    }

    // Up to n bytes, as many as arrive before the deadline. Arrival times are
    // not kept: a loaded machine makes them say nothing about the radio.
    Bytes read(std::size_t n, std::chrono::milliseconds timeout = 3000ms)
    {
        Bytes got;
        const auto deadline = Clock::now() + timeout;
        // Ends at n bytes, at the deadline, or once the line has ended; ended_ stays set, so later
        // calls return empty at once.
        while (got.size() < n && !ended_) {
            if (!waitReadable(deadline))
                break;
            std::uint8_t buffer[512];
            const std::size_t want = std::min(sizeof buffer, n - got.size());
            const ssize_t r = ::read(fd_, buffer, want);
            if (r > 0) {
                got.insert(got.end(), buffer, buffer + r);
            } else if (r == 0 || errno == EIO) {
                ended_ = true;
            }
        }
        return got;
    }

    // Everything that arrives until the line has been quiet for `quiet` (or `limit` passes).
    Bytes readUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit = 5000ms)
    {
        Bytes got;
        const auto end = Clock::now() + limit;
        // Each round reads for the full quiet span unless 4096 bytes come, so the call returns
        // only after a whole round brings nothing, or when limit passes.
        while (Clock::now() < end && !ended_) {
            Bytes more = read(4096, quiet);
            if (more.empty())
                break;
            got.insert(got.end(), more.begin(), more.end());
        }
        return got;
    }

    // One frame, its length taken from its header.
    Bytes readFrame(std::chrono::milliseconds timeout = 3000ms)
    {
        Bytes frame = read(1, timeout);
        if (frame.empty())
            return frame;
        // The first byte tells the header length; once the header is in, frameTotalLength gives
        // the whole size. A timeout at either stage returns the bytes so far.
        const int header = frameHeaderLength(frame.data(), 1);
        if (header > 1)
            frame = frame + read(static_cast<std::size_t>(header - 1), timeout);
        if (static_cast<int>(frame.size()) < header)
            return frame;
        const int total = frameTotalLength(frame.data());
        if (total > static_cast<int>(frame.size()))
            frame = frame + read(static_cast<std::size_t>(total) - frame.size(), timeout);
        return frame;
    }

    // Request out, echo back, then the acknowledgement and (after 50) the reply.
    struct Exchange {
        Bytes echo;
        Bytes answer;
    };
    Exchange exchange(const Bytes& request)
    {
        Exchange result;
        send(request);
        // The echo comes first; then one status byte, and only after 0x50 a reply frame. Any other
        // status byte, or none, is the whole answer.
        result.echo = read(request.size());
        result.answer = read(1);
        if (result.answer == Bytes{0x50})
            result.answer = result.answer + readFrame();
        return result;
    }

    // Whether a read saw the end of the line (EOF or EIO).
    bool ended() const { return ended_; }

private:
    // Polls for the rounded-down time left plus one millisecond; a positive result, which also
    // covers hang-up, lets read find the end. An interrupted poll loops and recomputes the time
    // left.
    bool waitReadable(Clock::time_point deadline)
    {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() < 0)
                return false;
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
            if (r > 0)
                return true;
            if (r == 0 && Clock::now() >= deadline)
                return false;
        }
    }

    int fd_ = -1;
    bool ended_ = false;
};

}  // namespace tolvan::sim::testing
