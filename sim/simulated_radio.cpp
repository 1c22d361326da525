/*
 * Simulates a radio on a pseudo-terminal: start() opens a pty pair, keeps the slave end open and
 * starts a thread whose run() loop polls the master and a wake eventfd. Received bytes are echoed,
 * gathered into frames by onBytes, judged by decide() against the installed fault rules, answered
 * by act(), and laid out by scheduleAnswer() into a time-ordered output queue that flushDue()
 * drains, one byte per character time when pacing. All state lives in Impl under one mutex, which
 * the loop releases only while it waits in ppoll; the public setters and readers take the same
 * mutex, and poke() wakes the loop so it plans its wait again. stop() joins the thread before the
 * line and the eventfd are closed.
 */
#include "sim/simulated_radio.h"

#include "files/write_file.h"
#include "protocol/sbep_frame.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tolvan::sim {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One character (10 bits) at 9600 baud.
constexpr std::chrono::nanoseconds kCharTime{1041667};
// A frame that stops arriving for this long is given up and refused.
constexpr auto kPartialFrameSilence = 20ms;
// Longer than any frame a radio takes (the tool's largest is 72 bytes); such a header is refused at once.
constexpr int kMaxFrameLength = 512;
// How long a dying line waits for the tool to take the bytes already sent.
// Bytes written to a pty master reach the slave's queue a little later, so the
// queue counts as drained only after kCloseSettle.
constexpr auto kCloseGrace = 1s;
constexpr auto kCloseSettle = 20ms;
// How often finishClosing checks the held slave's unread count while a dying line waits.
constexpr auto kCloseCheck = 2ms;
// Output nobody reads is dropped beyond this, so a deaf peer cannot grow us without bound.
constexpr std::size_t kMaxQueuedOutput = 1u << 20;
// Address field of a write reply that carries no report, e.g. the first reply in the pipelined
// form.
constexpr std::uint32_t kNoWrite = 0xFFFFFF;
// Cap on recorded line pieces; the oldest piece is dropped first once it is reached.
constexpr std::size_t kMaxLinePieces = 4096;
// Address sent in a write reply when a WrongAddress fault fires, in place of the real one.
constexpr std::uint32_t kWrongAddress = 0x7F7F7F;
// Addresses are 24 bits; sums are masked so 0xFFFFFF + 1 wraps to 0.
constexpr std::uint32_t kAddressMask = 0xFFFFFF;
constexpr const char* kModelNumber = "TVR-SIM-01";
// Single byte that accepts a frame and comes before any reply; kNakByte refuses the frame and has
// no reply after it.
constexpr std::uint8_t kAckByte = 0x50;
constexpr std::uint8_t kNakByte = 0x60;
// Softpot ids run 0..15 here, but radio requests accept only ids 1..15.
constexpr int kSoftpotCount = 16;

// SplitMix64 step: advances the state by a fixed increment and mixes it, so each seed gives the
// same sequence every run.
std::uint64_t splitmix(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits and scales them by 2^-53, giving a double in [0, 1).
double unitDraw(std::uint64_t& state) { return static_cast<double>(splitmix(state) >> 11) * 0x1.0p-53; }

// Inclusive range: drawBetween(s, 1, 3) is 1 + r % 3, so one of 1, 2 or 3.
std::uint64_t drawBetween(std::uint64_t& state, std::uint64_t low, std::uint64_t high)
{
    return low + splitmix(state) % (high - low + 1);
}

// Most significant byte first; {0x01, 0x02, 0x03} with n = 3 gives 0x010203. More than four bytes
// would shift the first ones out.
std::uint32_t bigEndian(const std::uint8_t* bytes, std::size_t n)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < n; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Appends the low `bytes` bytes of value, most significant first; 0x010203 with bytes = 3 appends
// 01 02 03.
void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
}

// Sizes the buffer with frameLength for this opcode and payload, then lets buildFrame fill in
// header, data and check.
std::vector<std::uint8_t> frame(int opcode, const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frameLength(opcode, static_cast<int>(data.size()))));
    buildFrame(bytes.data(), opcode, data.data(), static_cast<int>(data.size()));
    return bytes;
}

// Cuts or pads with spaces to exactly ten characters; "AB" becomes "AB" followed by eight spaces.
std::string fixedSerial(const std::string& serial)
{
    std::string text = serial.substr(0, 10);
    text.resize(10, ' ');
    return text;
}

// What the faults decided for one frame.
struct Decision {
    // Refuse the frame with a NAK; act() is then never called, so nothing changes.
    bool nak = false;
    // The reply goes out with its last byte altered.
    bool badChecksum = false;
    // Neither ACK nor reply is sent; only the echo appears.
    bool lostAck = false;
    // The request still takes effect; only its reply is dropped.
    bool lostReply = false;
    // Gap between the ACK and the reply, in milliseconds.
    std::optional<int> lateMs;
    // Write replies name kWrongAddress and never use the failed-write opcode.
    bool wrongAddress = false;
    bool wrongId = false;
    // A write that answers with a write-failed frame naming this address and stores nothing.
    std::optional<std::uint32_t> failAddress;
    // Byte whose stored value is inverted after the write is stored.
    std::optional<std::uint32_t> corruptAddress;
    bool failLater = false;        // refused, reported in the next write reply
    bool loseLaterReport = false;  // ...which is lost the first time
    bool unsupported = false;
    // Number of answer bytes that go out before the line closes; 0 means none and the request is
    // not carried out.
    std::optional<std::size_t> closeAfter;
    std::optional<std::uint32_t> alterAddress;  // changes by itself after this frame
};

// What a write reply says about one write.
struct Report {
    // A failed report goes out with the write-failed opcode.
    bool failed = false;
    // Start address of the write the report is about.
    std::uint32_t address = 0;
    // The first reply that would carry this report is dropped instead, once for each
    // installFaults.
    bool loseOnce = false;
};

// Seeds the adversarial draws apart from the fault rules' own streams.
constexpr std::uint64_t kAdversarialStream = 0xAD5E75A1A1ull;

// Per-rule progress: framesSeen counts every frame offered, remaining counts down for the Count
// trigger, and rng is the rule's own random stream.
struct FaultState {
    FaultRule rule;
    std::uint64_t framesSeen = 0;
    std::uint64_t remaining = 0;
    std::uint64_t rng = 0;
};

// One queued write to the master; written counts bytes already on the line, and an empty item with
// closeAfter set starts the closing of the line.
struct OutputItem {
    std::vector<std::uint8_t> bytes;
    std::size_t written = 0;
    bool closeAfter = false;
};

}  // namespace

// All the simulator's state; every member is guarded by mutex, which run() holds except while
// waiting in ppoll.
struct SimulatedRadio::Impl {
    mutable std::mutex mutex;
    // Notified when a frame is recorded or the line closes, so waitForFrames can check again.
    mutable std::condition_variable framesChanged;

    RadioOptions options;
    std::string serialNumber;
    // Softpot 1 holds the temperature compensation that tempComp() and dumpText() report.
    std::array<std::uint32_t, kSoftpotCount> softpots{};
    // Sparse 24-bit memory; addresses never written read back as 0xFF.
    std::map<std::uint32_t, std::uint8_t> memory;
    // Pipelined form: the report the next write reply carries.
    std::optional<Report> pendingReport;
    // Confirmed form: a report held back for the next write reply.
    std::optional<Report> deferredReport;
    // Set once a loseOnce report has been swallowed, so later reports go through; reset by
    // installFaults.
    bool laterReportLost = false;
    std::uint64_t adversarialRng = 0;
    std::vector<FrameRecord> records;
    // Ring of the most recent writes to the master, each with its scheduled time.
    std::deque<LinePiece> linePieces;

    std::vector<FaultState> faults;
    // Silent drops ACKs and replies but keeps the echo; mute also makes onBytes ignore all input.
    bool silent = false;
    bool mute = false;
    std::uint64_t splitRng = 0;

    int master = -1;
    // The slave end, held open so the master never sees a hang-up; also used to count unread bytes
    // while closing.
    int heldSlave = -1;
    // eventfd that poke() writes to wake the loop out of ppoll.
    int wake = -1;
    std::string path;
    // Symlink to remove at stop, empty when none was made.
    std::string linkMade;
    bool running = false;
    bool stopping = false;
    bool closed = false;
    // Deadline of a dying line; set by a close marker, cleared when the line closes.
    std::optional<Clock::time_point> closingUntil;
    Clock::time_point closingSince;
    std::thread thread;
    Clock::time_point started;

    // Bytes of the frame being gathered; lastReceived is when its last byte came.
    std::vector<std::uint8_t> partial;
    Clock::time_point lastReceived;

    // Keyed by (due time, sequence) so equal times keep their order.
    std::map<std::pair<Clock::time_point, std::uint64_t>, OutputItem> output;
    std::uint64_t outputSequence = 0;
    // Bytes still unwritten across all queued items, checked against kMaxQueuedOutput.
    std::size_t queuedBytes = 0;
    // Time slot of the last paced byte, so the next goes at least one character time later.
    Clock::time_point lastByteSlot{};
    // When a paced line is expected to finish the output already queued for about now; answers
    // start after it.
    Clock::time_point lineFreeEstimate{};
    // When the last piece of the answers scheduled so far is due.
    Clock::time_point answersEnd{};
    // The last write hit a full pty; the loop waits for POLLOUT before writing again.
    bool writeBlocked = false;

    explicit Impl(RadioOptions o) : options(std::move(o))
    {
        serialNumber = options.serial;
        // The configured temperature compensation is the starting value of softpot 1.
        softpots[1] = options.tempComp;
        installFaults(options.faults);
    }

    void installFaults(const std::vector<FaultRule>& rules)
    {
        // Replaces every rule and the fault state; silent and mute are cleared, so a silence
        // started by an earlier rule ends here.
        options.faults = rules;
        faults.clear();
        silent = false;
        mute = false;
        std::uint64_t seedState = options.seed;
        adversarialRng = options.seed ^ kAdversarialStream;
        laterReportLost = false;
        // The split stream takes the first draw and each rule the next in list order, so a seed
        // and a rule list always reproduce the same draws.
        splitRng = splitmix(seedState);
        for (const auto& rule : rules) {
            FaultState state;
            state.rule = rule;
            state.remaining = rule.count;
            state.rng = splitmix(seedState);
            faults.push_back(state);
            // An unconditional silence starts before the first byte, so even its echo is gone.
            if (rule.trigger == FaultRule::Trigger::Always && !rule.opcode) {
                if (rule.kind == FaultRule::Kind::Mute)
                    mute = true;
                if (rule.kind == FaultRule::Kind::Silent)
                    silent = true;
            }
        }
    }

    void poke() const
    {
        // Writing 1 to the eventfd makes it readable and ends the loop's ppoll; the loop reads it
        // back to reset the count.
        if (wake >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write(wake, &one, sizeof one);
        }
    }

    // ---- output scheduling ----

    void enqueue(Clock::time_point due, std::vector<std::uint8_t> bytes, bool closeAfter = false)
    {
        // Past 1 MiB of unwritten output, new items are dropped silently; only a close marker,
        // which is empty, still goes in.
        if (queuedBytes + bytes.size() > kMaxQueuedOutput && !closeAfter)
            return;
        queuedBytes += bytes.size();
        // Only output due about now moves the estimate: max(estimate, due) + size × kCharTime, so
        // 5 bytes on an idle line make it free about 5.2 ms later.
        if (options.pace && due <= Clock::now() + kCharTime)
            lineFreeEstimate = std::max(lineFreeEstimate, due) + kCharTime * static_cast<long>(bytes.size());
        // The growing sequence keeps items with equal due times in the order they were queued.
        output.emplace(std::make_pair(due, outputSequence++), OutputItem{std::move(bytes), 0, closeAfter});
    }

    // Writes what is due; returns when the next byte may go, if anything waits.
    std::optional<Clock::time_point> flushDue(Clock::time_point now)
    {
        while (!output.empty() && !closed && !writeBlocked) {
            auto it = output.begin();
            OutputItem& item = it->second;
            const Clock::time_point due = it->first.first;
            // Paced bytes go at least one character time apart: two bytes due together leave about
            // 1.04 ms apart.
            const Clock::time_point slot = options.pace ? std::max(due, lastByteSlot + kCharTime) : due;
            // Nothing is due yet, so the caller waits until this slot.
            if (slot > now)
                return slot;
            const std::size_t left = item.bytes.size() - item.written;
            // Pacing writes one byte per pass of the loop; otherwise the rest of the item goes in
            // one write.
            const std::size_t n = options.pace ? std::min<std::size_t>(left, 1) : left;
            // A close marker has no bytes, so it goes straight to the check below.
            if (n > 0) {
                const ssize_t done = ::write(master, item.bytes.data() + item.written, n);
                // A full pty sets writeBlocked so run() polls for POLLOUT; any other error than
                // EINTR closes the line.
                if (done < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK)
                        writeBlocked = true;
                    else if (errno != EINTR)
                        closeLine();
                    break;
                }
                if (linePieces.size() == kMaxLinePieces)
                    linePieces.pop_front();
                // The piece is stamped with its scheduled slot, in nanoseconds since start, not
                // with the moment write returned.
                linePieces.push_back({std::chrono::duration_cast<std::chrono::nanoseconds>(slot - started).count(),
                                      {item.bytes.begin() + static_cast<long>(item.written),
                                       item.bytes.begin() + static_cast<long>(item.written) + done}});
                item.written += static_cast<std::size_t>(done);
                queuedBytes -= static_cast<std::size_t>(done);
                if (options.pace)
                    lastByteSlot = slot;
                // A short write means the pty is full; the rest of the item waits for POLLOUT.
                if (static_cast<std::size_t>(done) < n) {
                    writeBlocked = true;
                    break;
                }
            }
            // When a close marker is done, the grace period starts and everything queued after it
            // is discarded.
            if (item.written == item.bytes.size()) {
                const bool close = item.closeAfter;
                output.erase(it);
                if (close) {
                    closingSince = now;
                    closingUntil = now + kCloseGrace;
                    output.clear();
                    queuedBytes = 0;
                    break;
                }
            }
        }
        // Returns nothing when the queue is empty, the line is closed or writes are blocked; in
        // the last case POLLOUT wakes the loop.
        return std::nullopt;
    }

    // A pty drops unread input when its master closes; a dying line first lets
    // the tool take what was already on the wire.
    std::optional<Clock::time_point> finishClosing(Clock::time_point now)
    {
        // Only a dying line that is not yet closed has work here.
        if (!closingUntil || closed)
            return std::nullopt;
        int unread = 0;
        const bool settled = now - closingSince >= kCloseSettle;
        // Closes once the grace runs out, or once 20 ms have passed and the slave queue is empty
        // or cannot be read; a tool that reads everything at once sees the line close after 20 ms.
        if (now >= *closingUntil || (settled && (::ioctl(heldSlave, FIONREAD, &unread) != 0 || unread == 0))) {
            closeLine();
            return std::nullopt;
        }
        // Otherwise the loop checks again in 2 ms.
        return now + kCloseCheck;
    }

    void closeLine()
    {
        // Closing both ends ends the line for the tool; the -1 values make a later call close
        // nothing twice.
        if (master >= 0)
            ::close(master);
        if (heldSlave >= 0)
            ::close(heldSlave);
        master = -1;
        heldSlave = -1;
        closed = true;
        closingUntil.reset();
        output.clear();
        queuedBytes = 0;
        partial.clear();
        // Wakes waitForFrames callers so they check their condition again.
        framesChanged.notify_all();
    }

    // Lays the answer out on the line as the timing mode says; `replyDelay`
    // separates the acknowledgement from the reply.
    void scheduleAnswer(Clock::time_point now, std::vector<std::uint8_t> ack, std::vector<std::uint8_t> reply,
                        std::chrono::milliseconds replyDelay, std::optional<std::size_t> closeAfter)
    {
        // A paced answer starts after the output already queued, such as the echo, so it does not
        // overlap it.
        Clock::time_point start = options.pace ? std::max(now, lineFreeEstimate) : now;
        // Answers cut into pieces never interleave: one starts after the last
        // piece of the one before, as a radio's own transmitter would send them.
        const bool pieces = options.timing == RadioOptions::Timing::Bytewise || options.timing == RadioOptions::Timing::Split;
        // Pieced answers also wait for the end of the previous answer.
        if (pieces)
            start = std::max(start, answersEnd);
        // Late timing delays only a non-empty reply, and only when no LateReply fault set its own
        // delay.
        if (options.timing == RadioOptions::Timing::Late && !reply.empty() && replyDelay == 0ms)
            replyDelay = std::chrono::milliseconds(options.lateMs);

        struct Segment {
            std::chrono::nanoseconds gap;
            std::vector<std::uint8_t> bytes;
        };
        std::vector<Segment> segments;
        // With a delay the ACK and reply are separate segments; without one they form one block.
        if (replyDelay > 0ms) {
            segments.push_back({0ns, std::move(ack)});
            segments.push_back({replyDelay, std::move(reply)});
        } else {
            ack.insert(ack.end(), reply.begin(), reply.end());
            segments.push_back({0ns, std::move(ack)});
        }
        // Cuts the answer to closeAfter bytes across the segments: ACK 1 byte, reply 8 bytes and
        // closeAfter 3 leave the ACK and 2 reply bytes. Emptied trailing segments are removed, so
        // 0 leaves nothing.
        if (closeAfter) {
            std::size_t budget = *closeAfter;
            for (auto& segment : segments) {
                const std::size_t keep = std::min(budget, segment.bytes.size());
                segment.bytes.resize(keep);
                budget -= keep;
            }
            while (!segments.empty() && segments.back().bytes.empty())
                segments.pop_back();
        }

        Clock::time_point at = start;
        for (auto& segment : segments) {
            at += segment.gap;
            switch (options.timing) {
            case RadioOptions::Timing::Burst:
            case RadioOptions::Timing::Late:
                enqueue(at, std::move(segment.bytes));
                break;
            case RadioOptions::Timing::Bytewise:
                // Each byte is its own item, one character time after the one before.
                for (std::size_t i = 0; i < segment.bytes.size(); ++i) {
                    if (i > 0)
                        at += kCharTime;
                    enqueue(at, {segment.bytes[i]});
                }
                break;
            case RadioOptions::Timing::Split: {
                std::size_t from = 0;
                while (from < segment.bytes.size()) {
                    const std::size_t left = segment.bytes.size() - from;
                    // Piece sizes are drawn from 1 up to half of what is left, rounded up (9 left
                    // gives 1..5), with 1–4 ms between pieces.
                    const std::size_t piece = drawBetween(splitRng, 1, std::max<std::size_t>(1, (left + 1) / 2));
                    enqueue(at, {segment.bytes.begin() + static_cast<long>(from),
                                 segment.bytes.begin() + static_cast<long>(from + piece)});
                    from += piece;
                    if (from < segment.bytes.size())
                        at += std::chrono::microseconds(drawBetween(splitRng, 1000, 4000));
                }
                break;
            }
            }
        }
        // The close marker is due with the last piece; its higher sequence keeps it after that
        // piece.
        if (closeAfter)
            enqueue(at, {}, true);
        // The next pieced answer starts 1 µs after this one's last piece, so the two never share a
        // due time.
        if (pieces)
            answersEnd = std::max(answersEnd, at + std::chrono::microseconds(1));
    }

    // ---- faults ----

    static bool applies(const FaultRule& rule, int opcode, const std::vector<std::uint8_t>& data, bool parsed)
    {
        // A rule tied to an opcode never matches a malformed frame, whose opcode is -1.
        if (rule.opcode && *rule.opcode != opcode)
            return false;
        switch (rule.kind) {
        case FaultRule::Kind::WrongAddress:
            return parsed && opcode == kOpMemoryWrite;
        case FaultRule::Kind::WrongId:
            return parsed && (opcode == kOpSoftpot || opcode == kOpAutoTune);
        case FaultRule::Kind::FailWrite:
        case FaultRule::Kind::FailWriteLater:
        case FaultRule::Kind::CorruptWrite: {
            if (!parsed || opcode != kOpMemoryWrite)
                return false;
            // Write faults need the rule's address inside the written range, with 24-bit wrap:
            // start 0x100 and 4 data bytes match 0x103 (0x103 − 0x100 = 3 < 4), while 0x0FF gives
            // 0xFFFFFF and does not match.
            const std::uint32_t start = bigEndian(data.data(), 3);
            const std::size_t length = data.size() - 3;
            return ((rule.address - start) & kAddressMask) < length;
        }
        default:
            // Every other kind applies to any frame, even a malformed one.
            return true;
        }
    }

    Decision decide(int opcode, const std::vector<std::uint8_t>& data, bool parsed)
    {
        Decision decision;
        for (auto& fault : faults) {
            // Counted before the filter, so a Frame trigger counts every frame seen, whether or
            // not its rule applies.
            ++fault.framesSeen;
            const FaultRule& rule = fault.rule;
            if (!applies(rule, opcode, data, parsed))
                continue;
            bool fires = false;
            switch (rule.trigger) {
            case FaultRule::Trigger::Always: fires = true; break;
            case FaultRule::Trigger::Frame: fires = fault.framesSeen == rule.frame; break;
            case FaultRule::Trigger::Count:
                // A Count rule is used up only by frames it applies to.
                fires = fault.remaining > 0;
                if (fires)
                    --fault.remaining;
                break;
            // A Rate rule draws from its own stream, and only for frames it applies to.
            case FaultRule::Trigger::Rate: fires = unitDraw(fault.rng) < rule.rate; break;
            }
            if (!fires)
                continue;
            // Rules run in list order; when several set the same field, the last one wins.
            switch (rule.kind) {
            case FaultRule::Kind::Nak: decision.nak = true; break;
            case FaultRule::Kind::BadChecksum: decision.badChecksum = true; break;
            case FaultRule::Kind::LostAck: decision.lostAck = true; break;
            case FaultRule::Kind::LostReply: decision.lostReply = true; break;
            case FaultRule::Kind::LateReply: decision.lateMs = rule.delayMs; break;
            case FaultRule::Kind::WrongAddress: decision.wrongAddress = true; break;
            case FaultRule::Kind::WrongId: decision.wrongId = true; break;
            case FaultRule::Kind::FailWrite: decision.failAddress = rule.address; break;
            case FaultRule::Kind::FailWriteLater:
                decision.failLater = true;
                decision.loseLaterReport = true;
                break;
            case FaultRule::Kind::Unsupported: decision.unsupported = true; break;
            // Silent and Mute stay on for every later frame, and the flag already holds for the
            // current frame in onFrame.
            case FaultRule::Kind::Silent: silent = true; break;
            case FaultRule::Kind::Mute: mute = true; break;
            case FaultRule::Kind::Close: decision.closeAfter = rule.after; break;
            case FaultRule::Kind::Alter: decision.alterAddress = rule.address; break;
            case FaultRule::Kind::CorruptWrite: decision.corruptAddress = rule.address; break;
            }
        }
        return decision;
    }

    // One of the write faults, at random, for a memory write frame.
    void drawAdversarial(Decision& decision, std::uint32_t address)
    {
        // With probability options.adversarial a write gets one of seven faults, each equally
        // likely; 0.1 hits about one write in ten.
        if (unitDraw(adversarialRng) >= options.adversarial)
            return;
        switch (drawBetween(adversarialRng, 0, 6)) {
        case 0: decision.failAddress = address; break;
        // Here the refusal is reported without the loss of its first report that FailWriteLater
        // rules add.
        case 1: decision.failLater = true; break;
        case 2: decision.lostReply = true; break;
        case 3: decision.badChecksum = true; break;
        case 4: decision.wrongAddress = true; break;
        case 5: decision.lateMs = 2500; break;
        default: decision.nak = true; break;
        }
    }

    // ---- requests ----

    static bool parseable(int opcode, const std::vector<std::uint8_t>& data)
    {
        // Minimum shapes act() relies on; a frame that fails here is NAKed.
        switch (opcode) {
        case kOpMemoryWrite: return data.size() >= 3;
        // A count byte followed by a 3-byte address.
        case kOpMemoryRead: return data.size() == 4;
        case kOpSoftpot: return data.size() >= 3;
        case kOpAutoTune: return !data.empty();
        case kOpQuery: return !data.empty();
        // A zero byte followed by exactly ten serial characters.
        case kOpSerialWrite: return data.size() == 11 && data[0] == 0;
        default: return true;
        }
    }

    std::vector<std::uint8_t> unsupportedReply(int opcode) const
    {
        // Names the refused opcode as its single data byte.
        return frame(kOpUnsupported, {static_cast<std::uint8_t>(opcode)});
    }

    std::vector<std::uint8_t> softpotReply(int id, std::uint32_t value, int bytes, const Decision& decision) const
    {
        // A WrongId fault answers for the next id, e.g. 3 for a request about 2.
        std::vector<std::uint8_t> data{static_cast<std::uint8_t>(decision.wrongId ? id + 1 : id)};
        appendBigEndian(data, value, bytes);
        return frame(kOpSoftpotReply, data);
    }

    // Carries out an acknowledged request and builds its reply.
    std::vector<std::uint8_t> act(int opcode, const std::vector<std::uint8_t>& data, const Decision& decision)
    {
        // The memory-write case updates memory and the shared report state (pendingReport,
        // deferredReport, laterReportLost); the other cases read or change only memory, softpots
        // or the serial number.
        switch (opcode) {
        case kOpMemoryWrite: {
            const std::uint32_t address = bigEndian(data.data(), 3);
            // An immediate refusal stores nothing and leaves the pending and deferred reports as
            // they were.
            if (decision.failAddress) {
                std::vector<std::uint8_t> reply;
                appendBigEndian(reply, *decision.failAddress, 3);
                return frame(kOpWriteFailed, reply);
            }
            // An address-0 write with no data bytes gives no report of its own; its reply carries
            // only an earlier one.
            const bool closing = address == 0 && data.size() == 3;
            // A refusal reported later stores nothing now, and no corruption is applied either.
            if (!decision.failLater)
                for (std::size_t i = 3; i < data.size(); ++i)
                    memory[(address + static_cast<std::uint32_t>(i - 3)) & kAddressMask] = data[i];
            if (decision.corruptAddress && !decision.failLater)
                memory[*decision.corruptAddress & kAddressMask] ^= 0xFF;
            std::optional<Report> own;
            if (!closing)
                own = Report{decision.failLater, address, decision.loseLaterReport};
            // The report this reply carries: the previous write's in the
            // pipelined form, this write's in the confirmed form unless one
            // was held back (a refusal, reported with the next write).
            std::optional<Report> carried;
            // Pipelined: each reply carries the previous write's report, so write A then B gives
            // A's reply kNoWrite and B's reply A's report. Confirmed: a refused write's reply
            // carries nothing, and the next write reports it.
            if (options.pipelined) {
                carried = pendingReport;
                pendingReport = own;
            } else if (deferredReport) {
                carried = std::exchange(deferredReport, std::nullopt);
                if (own && own->failed)
                    deferredReport = own;
            } else if (own && own->failed) {
                deferredReport = own;
            } else {
                // A write with no report of its own and nothing deferred is reported as a success
                // at its address.
                carried = own.value_or(Report{false, address, false});
            }
            // The first lost report empties the reply, so onFrame sends the ACK alone; the report
            // is not kept for another reply.
            if (carried && carried->loseOnce && !laterReportLost) {
                laterReportLost = true;
                return {};
            }
            std::vector<std::uint8_t> reply;
            // wrongAddress both hides the address and forces the normal write-reply opcode.
            appendBigEndian(reply, decision.wrongAddress ? kWrongAddress : carried ? carried->address : kNoWrite, 3);
            return frame(carried && carried->failed && !decision.wrongAddress ? kOpWriteFailed : kOpWriteReply, reply);
        }
        case kOpMemoryRead: {
            // data[0] is the byte count, up to 255, and bytes 1..3 the address.
            const std::uint32_t address = bigEndian(data.data() + 1, 3);
            return frame(kOpMemoryReadReply, readLocked(address, data[0]));
        }
        case kOpSoftpot: {
            const int id = data[0];
            if (id < 1 || id >= kSoftpotCount)
                return unsupportedReply(opcode);
            // Exactly {id, 0, 0} reads. Anything else writes the last up to four bytes after
            // data[1]: {2, 0, 0x12, 0x34} stores 0x1234.
            const bool isRead = data.size() == 3 && data[1] == 0 && data[2] == 0;
            if (!isRead) {
                const std::size_t n = data.size() - 2;
                const std::size_t take = std::min<std::size_t>(n, 4);
                softpots[static_cast<std::size_t>(id)] = bigEndian(data.data() + 2 + (n - take), take);
            }
            return softpotReply(id, softpots[static_cast<std::size_t>(id)], 4, decision);
        }
        case kOpAutoTune: {
            const int id = data[0];
            if (id < 1 || id >= kSoftpotCount)
                return unsupportedReply(opcode);
            // Auto-tune only reads, answering with the low 16 bits in two bytes.
            return softpotReply(id, softpots[static_cast<std::size_t>(id)] & 0xFFFF, 2, decision);
        }
        case kOpQuery: {
            // Selector 0 returns the model text and 1 the serial padded to ten; replies use the
            // opcode with its high bit set.
            if (data[0] > 1)
                return unsupportedReply(opcode);
            const std::string text = data[0] == 1 ? fixedSerial(serialNumber) : std::string(kModelNumber);
            std::vector<std::uint8_t> reply(1 + text.size());
            reply[0] = data[0];
            std::copy(text.begin(), text.end(), reply.begin() + 1);
            return frame(kOpQuery | 0x80, reply);
        }
        case kOpSerialWrite:
            // Stores the ten characters after the leading zero checked by parseable.
            serialNumber.assign(data.begin() + 1, data.end());
            return frame(kOpSerialWrite | 0x80, {});
        case kOpReset:
        case kOpKey:
        case kOpChannel:
        case kOpTestMode:
            // These requests change nothing and get an empty reply under the opcode with its high
            // bit set.
            return frame(opcode | 0x80, {});
        default:
            return unsupportedReply(opcode);
        }
    }

    // Caller must hold the mutex. Bytes never written read as 0xFF, and addresses wrap at 24 bits.
    std::vector<std::uint8_t> readLocked(std::uint32_t address, std::size_t n) const
    {
        std::vector<std::uint8_t> bytes(n, 0xFF);
        for (std::size_t i = 0; i < n; ++i) {
            const auto it = memory.find((address + static_cast<std::uint32_t>(i)) & kAddressMask);
            if (it != memory.end())
                bytes[i] = it->second;
        }
        return bytes;
    }

    // ---- input ----

    void onFrame(Clock::time_point now, std::vector<std::uint8_t> bytes, bool wellFormed)
    {
        // Malformed frames keep opcode -1 and no data, which opcode-tied rules never match.
        int opcode = -1;
        std::vector<std::uint8_t> data;
        if (wellFormed) {
            opcode = frameOpcode(bytes.data());
            const int offset = frameDataOffset(bytes.data());
            const int n = frameDataLength(bytes.data());
            data.assign(bytes.begin() + offset, bytes.begin() + offset + n);
            // A frame with a bad check or the wrong shape for its opcode counts as malformed from
            // here on.
            wellFormed = hasValidChecksum(bytes.data()) && parseable(opcode, data);
        }
        // Every frame passes through decide, so fault counters advance even for frames that are
        // then refused.
        Decision decision = decide(opcode, data, wellFormed);
        if (wellFormed && opcode == kOpMemoryWrite && options.adversarial > 0.0)
            drawAdversarial(decision, bigEndian(data.data(), 3));

        FrameRecord record;
        record.bytes = std::move(bytes);
        record.atMs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count());

        std::vector<std::uint8_t> ack;
        std::vector<std::uint8_t> reply;
        // The echo was already queued by onBytes; nothing more is sent.
        if (mute || silent || decision.lostAck) {
            // nothing on the line but the echo
        } else if (!wellFormed || decision.nak) {
            ack = {kNakByte};
        } else {
            ack = {kAckByte};
            // A Close fault with 0 bytes acknowledges in name only: act() is skipped and the cut
            // in scheduleAnswer removes the ACK.
            record.acknowledged = !decision.closeAfter || *decision.closeAfter > 0;
            if (record.acknowledged)
                reply = decision.unsupported ? unsupportedReply(opcode) : act(opcode, data, decision);
            // Bumping the last byte by one breaks the reply's check.
            if (decision.badChecksum && !reply.empty())
                reply.back() = static_cast<std::uint8_t>(reply.back() + 1);
            // Dropped after act(), so the request still took effect.
            if (decision.lostReply)
                reply.clear();
        }
        // A close is scheduled even when there is nothing to send.
        if (!ack.empty() || decision.closeAfter) {
            const auto delay = std::chrono::milliseconds(decision.lateMs.value_or(0));
            scheduleAnswer(now, std::move(ack), std::move(reply), delay, decision.closeAfter);
        }
        if (decision.alterAddress) {
            // Whatever the frame did, the byte now holds something else.
            const std::uint32_t at = *decision.alterAddress & kAddressMask;
            const auto it = memory.find(at);
            // Inverts the stored byte; an address never written counts as 0xFF and becomes 0x00.
            memory[at] = static_cast<std::uint8_t>(~(it == memory.end() ? 0xFF : it->second));
        }
        records.push_back(std::move(record));
        framesChanged.notify_all();
    }

    void onBytes(Clock::time_point now, const std::uint8_t* bytes, std::size_t n)
    {
        // A muted or dying line ignores input entirely, echo included.
        if (mute || closingUntil)
            return;
        // Every received byte is echoed before any answer to it.
        enqueue(now, std::vector<std::uint8_t>(bytes, bytes + n));
        lastReceived = now;
        // Byte by byte, so several frames in one read are each handled; stops if a frame closed
        // the line.
        for (std::size_t i = 0; i < n && !closed; ++i) {
            partial.push_back(bytes[i]);
            const int have = static_cast<int>(partial.size());
            const int header = frameHeaderLength(partial.data(), have);
            if (have < header)
                continue;
            // An extended size of 0 describes no frame at all.
            if ((partial[0] & 0x0F) == 0x0F && partial[header - 2] == 0 && partial[header - 1] == 0) {
                onFrame(now, std::exchange(partial, {}), false);
                continue;
            }
            const int total = frameTotalLength(partial.data());
            if (total > kMaxFrameLength) {
                // An oversized header is refused without waiting for its body; the bytes after it
                // start a new frame.
                onFrame(now, std::exchange(partial, {}), false);
                continue;
            }
            if (have >= total)
                onFrame(now, std::exchange(partial, {}), true);
        }
    }

    void dropStalledFrame(Clock::time_point now)
    {
        // A frame that has been silent for 20 ms is discarded and NAKed, unless the radio is mute
        // or silent.
        if (partial.empty() || now - lastReceived < kPartialFrameSilence)
            return;
        partial.clear();
        if (!mute && !silent)
            enqueue(now, {kNakByte});
    }

    // ---- event loop ----

    void run()
    {
        // The mutex is held for the whole loop except during ppoll, so every state change happens
        // with it held.
        std::unique_lock lock(mutex);
        while (!stopping) {
            const Clock::time_point now = Clock::now();
            // Stalled frames are refused first, so their NAK is queued before this pass flushes.
            dropStalledFrame(now);
            std::optional<Clock::time_point> next = flushDue(now);
            // While closing, the close check sets the wake time; the queue was cleared when
            // closing began.
            if (const auto check = finishClosing(now))
                next = check;
            if (!partial.empty()) {
                // Wake when the partial frame would go stale, so it is NAKed on time.
                const auto giveUp = lastReceived + kPartialFrameSilence;
                next = next ? std::min(*next, giveUp) : giveUp;
            }

            // The eventfd is always watched; the master only while the line is open, and for
            // POLLOUT only while writes are blocked.
            pollfd fds[2] = {{wake, POLLIN, 0}, {master, 0, 0}};
            nfds_t count = 1;
            if (!closed) {
                fds[1].events = static_cast<short>(POLLIN | (writeBlocked ? POLLOUT : 0));
                count = 2;
            }
            timespec timeout{};
            timespec* timeoutPtr = nullptr;
            if (next) {
                // A time already passed gives a zero wait; with no time at all, ppoll waits until
                // input or a poke.
                const auto wait = std::max<std::chrono::nanoseconds>(*next - Clock::now(), 0ns);
                timeout.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
                timeout.tv_nsec = static_cast<long>(wait.count() % 1000000000);
                timeoutPtr = &timeout;
            }
            lock.unlock();
            const int ready = ::ppoll(fds, count, timeoutPtr, nullptr);
            lock.lock();
            // On timeout or error the loop just plans again.
            if (ready <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                std::uint64_t value = 0;
                // Reading the eventfd resets it, so the next ppoll does not return at once.
                [[maybe_unused]] const auto n = ::read(wake, &value, sizeof value);
            }
            if (count < 2 || closed)
                continue;
            if (fds[1].revents & POLLOUT)
                writeBlocked = false;
            // A hang-up or error also reads, so a read of 0 or a hard error closes the line.
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                std::uint8_t buffer[4096];
                const ssize_t got = ::read(master, buffer, sizeof buffer);
                if (got > 0)
                    onBytes(Clock::now(), buffer, static_cast<std::size_t>(got));
                else if (got == 0 || (errno != EAGAIN && errno != EINTR))
                    closeLine();
            }
        }
    }
};

SimulatedRadio::SimulatedRadio(RadioOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

SimulatedRadio::~SimulatedRadio() { stop(); }

void SimulatedRadio::start()
{
    std::unique_lock lock(impl_->mutex);
    Impl& d = *impl_;
    // Calling start again while running does nothing.
    if (d.running)
        return;
    // Keeps errno before the closes can change it, closes whatever was opened and throws.
    const auto failed = [&](const char* what) {
        const int code = errno;
        for (int* fd : {&d.master, &d.heldSlave, &d.wake}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        throw std::system_error(code, std::generic_category(), what);
    };
    // Non-blocking, so a full pty makes writes fail with EAGAIN instead of stalling the loop.
    d.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d.master < 0)
        failed("posix_openpt");
    if (::grantpt(d.master) != 0 || ::unlockpt(d.master) != 0)
        failed("grantpt/unlockpt");
    char name[256];
    if (::ptsname_r(d.master, name, sizeof name) != 0)
        failed("ptsname");
    d.path = name;
    // Held open and never read: the master then never sees a hang-up when the tool closes its side.
    d.heldSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (d.heldSlave < 0)
        failed("open slave");
    // Raw mode at 9600 baud on the slave, so the tool's bytes pass through unchanged.
    termios tio{};
    if (::tcgetattr(d.heldSlave, &tio) != 0)
        failed("tcgetattr");
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(d.heldSlave, TCSANOW, &tio) != 0)
        failed("tcsetattr");
    d.wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d.wake < 0)
        failed("eventfd");
    if (!d.options.linkPath.empty()) {
        struct stat st {};
        // Only an existing symlink is replaced; any other file at the path makes symlink fail and
        // start throw.
        if (::lstat(d.options.linkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            ::unlink(d.options.linkPath.c_str());
        if (::symlink(name, d.options.linkPath.c_str()) != 0)
            failed("symlink");
        d.linkMade = d.options.linkPath;
    }
    // Resets the line state only; memory, records, serial and softpots carry over from any earlier
    // run.
    d.closed = false;
    d.closingUntil.reset();
    d.stopping = false;
    d.writeBlocked = false;
    d.partial.clear();
    d.output.clear();
    d.queuedBytes = 0;
    d.started = Clock::now();
    d.running = true;
    // The thread refers to Impl directly; stop, also run by the destructor, joins it before Impl
    // goes away.
    d.thread = std::thread([&d] { d.run(); });
}

void SimulatedRadio::stop()
{
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mutex);
        if (!d.running)
            return;
        // Set under the lock; the poke ends the loop's wait so it sees the flag.
        d.stopping = true;
        d.poke();
    }
    // Joined without the lock, because run() needs it to finish its pass.
    d.thread.join();
    std::lock_guard lock(d.mutex);
    d.running = false;
    // After the join nothing else uses the fds, so they and the link can go.
    if (!d.closed)
        d.closeLine();
    ::close(d.wake);
    d.wake = -1;
    if (!d.linkMade.empty()) {
        ::unlink(d.linkMade.c_str());
        d.linkMade.clear();
    }
}

std::string SimulatedRadio::devicePath() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->path;
}

bool SimulatedRadio::lineClosed() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->closed;
}

void SimulatedRadio::setOptions(const RadioOptions& options)
{
    std::lock_guard lock(impl_->mutex);
    Impl& d = *impl_;
    // Only these options and the faults are applied; serial, temperature compensation and link
    // path are left as they were.
    d.options.pipelined = options.pipelined;
    d.options.pace = options.pace;
    d.options.timing = options.timing;
    d.options.lateMs = options.lateMs;
    // Set before installFaults so every stream starts again from the new seed.
    d.options.seed = options.seed;
    d.options.adversarial = options.adversarial;
    d.installFaults(options.faults);
    d.poke();
}

void SimulatedRadio::setFaults(std::vector<FaultRule> faults)
{
    std::lock_guard lock(impl_->mutex);
    // Also clears silence, mute and the spent report loss, since installFaults resets them.
    impl_->installFaults(faults);
    impl_->poke();
}

void SimulatedRadio::setTiming(RadioOptions::Timing timing, int lateMs)
{
    std::lock_guard lock(impl_->mutex);
    impl_->options.timing = timing;
    impl_->options.lateMs = lateMs;
    impl_->poke();
}

void SimulatedRadio::setPipelined(bool pipelined)
{
    std::lock_guard lock(impl_->mutex);
    // The pending and deferred reports stay as they were when the form changes.
    impl_->options.pipelined = pipelined;
}

void SimulatedRadio::setPace(bool pace)
{
    std::lock_guard lock(impl_->mutex);
    impl_->options.pace = pace;
    impl_->poke();
}

void SimulatedRadio::setSerial(const std::string& serial)
{
    std::lock_guard lock(impl_->mutex);
    impl_->serialNumber = serial;
}

void SimulatedRadio::setTempComp(std::uint32_t value)
{
    std::lock_guard lock(impl_->mutex);
    // Softpot 1 is the temperature compensation value.
    impl_->softpots[1] = value;
}

std::map<std::uint32_t, std::uint8_t> SimulatedRadio::memory() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->memory;
}

std::vector<std::uint8_t> SimulatedRadio::readMemory(std::uint32_t address, std::size_t n) const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->readLocked(address, n);
}

void SimulatedRadio::writeMemory(std::uint32_t address, const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard lock(impl_->mutex);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        impl_->memory[(address + static_cast<std::uint32_t>(i)) & kAddressMask] = bytes[i];
}

std::string SimulatedRadio::serial() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->serialNumber;
}

std::uint32_t SimulatedRadio::tempComp() const { return softpot(1); }

std::uint32_t SimulatedRadio::softpot(int id) const
{
    std::lock_guard lock(impl_->mutex);
    // Out-of-range ids read as 0; id 0 is readable here although requests cannot reach it.
    if (id < 0 || id >= kSoftpotCount)
        return 0;
    return impl_->softpots[static_cast<std::size_t>(id)];
}

std::vector<SimulatedRadio::LinePiece> SimulatedRadio::linePieces() const
{
    std::lock_guard lock(impl_->mutex);
    return {impl_->linePieces.begin(), impl_->linePieces.end()};
}

void SimulatedRadio::clearLinePieces()
{
    std::lock_guard lock(impl_->mutex);
    impl_->linePieces.clear();
}

std::vector<SimulatedRadio::FrameRecord> SimulatedRadio::frames() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

std::size_t SimulatedRadio::frameCount() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->records.size();
}

bool SimulatedRadio::waitForFrames(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(impl_->mutex);
    // True once at least n frames are recorded since the last clearFrames; false if the timeout
    // passes first.
    return impl_->framesChanged.wait_for(lock, timeout, [&] { return impl_->records.size() >= n; });
}

void SimulatedRadio::clearFrames()
{
    std::lock_guard lock(impl_->mutex);
    impl_->records.clear();
}

std::string SimulatedRadio::dumpText() const
{
    std::lock_guard lock(impl_->mutex);
    const Impl& d = *impl_;
    std::string text;
    char line[64];
    std::snprintf(line, sizeof line, "%08X", d.softpots[1]);
    text += "# serial " + d.serialNumber + "\n# tempcomp " + line + "\n";
    std::optional<std::uint32_t> lineStart;
    std::uint32_t expected = 0;
    int onLine = 0;
    // Rows hold up to 16 bytes, and any gap starts a new row: bytes at 0x10, 0x11 and 0x20 give
    // "000010: .. .." and "000020: ..".
    for (const auto& [address, value] : d.memory) {
        if (!lineStart || address != expected || onLine == 16) {
            if (lineStart)
                text += '\n';
            std::snprintf(line, sizeof line, "%06X:", address);
            text += line;
            lineStart = address;
            onLine = 0;
        }
        std::snprintf(line, sizeof line, " %02X", value);
        text += line;
        ++onLine;
        expected = address + 1;
    }
    if (lineStart)
        text += '\n';
    return text;
}

bool SimulatedRadio::writeDump(const std::string& path) const
{
    // Whole or not at all: a run stopped while writing never leaves half a memory.
    return files::writeFileAt(path, dumpText(), 0644, files::Existing::Replace).ok;
}

}  // namespace tolvan::sim
