#include "protocol/radio_connection.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include "protocol/sbep_requests.h"

namespace tolvan {

namespace {
constexpr unsigned kBaud = 9600;
}

// ---- connection ---------------------------------------------------------

cominit::cominit(LastComPort& last) : setup(std::in_place, last)
{
    try {
        commPort = std::make_unique<PosixCommunicationPort>(setup->portId, kBaud, 0, 8, 0, 0);
    } catch (const PortInUseError&) {
        throw ComPortInUse(setup->portId);
    }
    sbep.setPort(commPort.get());
}

cominit::cominit(const std::string& devicePath)
{
    commPort = std::make_unique<PosixCommunicationPort>(devicePath, kBaud, 0, 8, 0, 0);
    sbep.setPort(commPort.get());
}

cominit::~cominit()
{
    // The port closes before the settings record goes.
    sbep.setPort(nullptr);
    commPort.reset();
}

// ---- operations ---------------------------------------------------------

void EnhancedSBEP::requirePort()
{
    if (!port)
        throw GeneralCommunicationError();
}

void EnhancedSBEP::keyUp()
{
    requirePort();
    SBEPKeyUpRequest request;
    request.send(*port);
}

void EnhancedSBEP::dekey()
{
    requirePort();
    SBEPDekeyRequest request;
    request.send(*port);
}

void EnhancedSBEP::reset()
{
    requirePort();
    SBEPResetRequest request;
    request.send(*port);
}

void EnhancedSBEP::readMemory(unsigned char* destination, int address, unsigned length)
{
    requirePort();
    unsigned offset = 0;
    auto frame = [&](unsigned count) {
        currentAddress = address + static_cast<int>(offset);
        SBEPReadRequest request(destination + offset, currentAddress, static_cast<int>(count));
        request.send(*port);
        offset += count;
        if (frameDone)
            frameDone(count);
    };
    while (offset + maxDataPerFrame <= length)
        frame(maxDataPerFrame);
    if (offset < length)
        frame(length - offset);
}

// Memory write: every frame of one call ends either confirmed - an 0x84
// reply named its address - or raised as a failure. Nothing is confirmed by
// implication: not by a reply naming a later frame, not by 0 / 0xFFFFFF, not by
// a reply that never came. A memory write is idempotent, so a frame whose fate
// is unknown is simply written again.
//
// U: frames acknowledged and not yet named by any reply, in sending order.
// F: the frame being sent; C: an empty closing write (address 0), sent while
// U is not empty after the last frame.
//
//   reply to F               action
//   84 naming F              F confirmed (nothing else is)
//   84 naming W in U         W confirmed; F joins U
//   84 naming a confirmed W  F joins U
//   84 naming 0 / FFFFFF     F joins U
//   84 naming anything else  BadReply: F sent again (up to 4 attempts)
//   85 naming F              BadWrite: F sent again (up to 4 attempts)
//   85 naming an earlier W   W leaves U and is written again now; F joins U
//   85 naming anything else  BadWrite: F sent again
//   86, other opcode, bad
//   checksum, short          BadReply: F sent again, after 2 s of quiet line
//   no reply within 2 s      TimeoutOnReceive: F sent again, after quiet line
//   60, no ack, no echo      F sent again at once (no reply can follow)
//
//   reply to C               action
//   84 naming W in U         W confirmed; another C while U is not empty
//   84 naming 0 / FFFFFF /   the radio has nothing more to report: the oldest
//   a confirmed write        frame of U is written again
//   85 naming W              W written again
//   anything else            as for F: C sent again
//
// A frame is sent at most kMaxFrameRounds times (each with its own attempts);
// one still unconfirmed after that fails the write with BadWrite when the radio
// last refused it, BadReply otherwise. Every reply of a round either confirms a
// frame, starts a round, or raises, so the loop ends.
namespace {

class WriteRun {
public:
    WriteRun(CommunicationInterface& port, int& currentAddress) : port_(port), currentAddress_(currentAddress) {}

    void add(const unsigned char* source, int address, unsigned count)
    {
        frames_.push_back({source, address, count});
    }

    void run(const std::function<void(unsigned)>& frameDone)
    {
        try {
            for (std::size_t i = 0; i < frames_.size(); ++i) {
                send(i);
                if (frameDone)
                    frameDone(frames_[i].count);
                rewriteListed();
            }
            settle();
        } catch (...) {
            nameFirstUnsettled();
            throw;
        }
    }

private:
    struct Frame {
        const unsigned char* source;
        int address;
        unsigned count;
        int rounds = 0;
        bool sent = false;
        bool confirmed = false;
        bool refused = false;  // the radio's last word on it was a failure
    };

    void send(std::size_t i)
    {
        Frame& f = frames_[i];
        currentAddress_ = f.address;
        if (f.rounds >= EnhancedSBEP::kMaxFrameRounds) {
            if (f.refused)
                throw BadWrite(f.address);
            throw BadReply();
        }
        ++f.rounds;
        f.confirmed = false;
        SBEPWriteRequest request(f.source, f.address, static_cast<int>(f.count));
        request.earlierWrites = &written_;
        request.send(port_);
        if (!f.sent) {
            f.sent = true;
            written_.push_back(static_cast<std::uint32_t>(f.address));
        }
        f.refused = false;
        if (book(request) == Booked::Nothing && request.named
            && *request.named == static_cast<std::uint32_t>(f.address))
            confirm(i);
        else
            leaveOpen(i);
    }

    // Empties the rewrite list, then sends closing writes until every frame
    // is confirmed.
    void settle()
    {
        while (true) {
            rewriteListed();
            if (open_.empty())
                return;
            currentAddress_ = frames_[open_.front()].address;
            SBEPWriteRequest closing(nullptr, 0, 0);
            closing.earlierWrites = &written_;
            closing.send(port_);
            if (book(closing) == Booked::Nothing)
                rewrite_.push_back(open_.front());
        }
    }

    enum class Booked { Nothing, Confirmed, Refused };

    // Books what a reply said about an earlier frame: an 0x84 naming an open
    // one confirms it, an 0x85 naming any lists it for rewriting.
    Booked book(SBEPWriteRequest& request)
    {
        if (request.refused) {
            if (const auto w = find(*request.refused)) {
                frames_[*w].confirmed = false;
                frames_[*w].refused = true;
                drop(*w);
                if (std::find(rewrite_.begin(), rewrite_.end(), *w) == rewrite_.end())
                    rewrite_.push_back(*w);
            }
            return Booked::Refused;
        }
        if (!request.named || *request.named == kNoWriteNamed || *request.named == 0
            || *request.named == static_cast<std::uint32_t>(request.address()))
            return Booked::Nothing;
        const auto w = find(*request.named);
        if (!w || std::find(open_.begin(), open_.end(), *w) == open_.end())
            return Booked::Nothing;
        confirm(*w);
        return Booked::Confirmed;
    }

    void rewriteListed()
    {
        while (!rewrite_.empty()) {
            const std::size_t w = rewrite_.front();
            rewrite_.pop_front();
            drop(w);
            send(w);
        }
    }

    void confirm(std::size_t i)
    {
        frames_[i].confirmed = true;
        drop(i);
    }

    void leaveOpen(std::size_t i)
    {
        if (std::find(open_.begin(), open_.end(), i) == open_.end())
            open_.push_back(i);
    }

    void drop(std::size_t i) { open_.erase(std::remove(open_.begin(), open_.end(), i), open_.end()); }

    std::optional<std::size_t> find(std::uint32_t address) const
    {
        for (std::size_t i = 0; i < frames_.size(); ++i)
            if (frames_[i].sent && static_cast<std::uint32_t>(frames_[i].address) == address)
                return i;
        return std::nullopt;
    }

    // A failure names the first frame not known to be in the radio.
    void nameFirstUnsettled()
    {
        for (const Frame& f : frames_) {
            if (!f.confirmed) {
                currentAddress_ = f.address;
                return;
            }
        }
    }

    static constexpr std::uint32_t kNoWriteNamed = 0xFFFFFF;

    CommunicationInterface& port_;
    int& currentAddress_;
    std::vector<Frame> frames_;
    std::vector<std::uint32_t> written_;
    std::deque<std::size_t> open_;
    std::deque<std::size_t> rewrite_;
};

}  // namespace

void EnhancedSBEP::writeMemory(const unsigned char* source, int address, unsigned length)
{
    requirePort();
    WriteRun run(*port, currentAddress);
    // Frames of maxDataPerFrame bytes while they fit, then the rest; a length
    // of 0 is one empty frame.
    const unsigned step = maxDataPerFrame > 0 ? maxDataPerFrame : 1u;
    unsigned offset = 0;
    do {
        const unsigned count = std::min(step, length - offset);
        run.add(source + offset, address + static_cast<int>(offset), count);
        offset += count;
    } while (offset < length);
    run.run(frameDone);
}

void EnhancedSBEP::readSerialNumber(unsigned char* reply)
{
    requirePort();
    SBEPRadioSerialNoRequest request;
    request.query(*port, reply);
}

void EnhancedSBEP::readModelNumber(unsigned char* reply)
{
    requirePort();
    SBEPRadioModelNoRequest request;
    request.query(*port, reply);
}

void EnhancedSBEP::writeSerialNumber(const char* serial)
{
    requirePort();
    SBEPWriteSerialNoRequest request(serial);
    request.send(*port);
}

void EnhancedSBEP::writeSoftpot(int softpot, int second, const unsigned char* bytes, int count)
{
    requirePort();
    SBEPSoftpotWriteRequest request(softpot, second, bytes, count);
    request.send(*port);
}

void EnhancedSBEP::writeSoftpotValue(int softpot, int second, int value, int count)
{
    requirePort();
    SBEPSoftpotWriteRequest request(softpot, second, static_cast<std::int32_t>(value), count);
    request.send(*port);
}

int EnhancedSBEP::readSoftpot(int softpot, int* value)
{
    requirePort();
    SBEPSoftpotReadRequest request(softpot);
    request.send(*port);
    *value = request.value;
    return request.valueLength;
}

int EnhancedSBEP::readSoftpotFor(int softpot, int* value, void* context, int selector)
{
    requirePort();
    SBEPSoftpotReadRequest request(softpot);
    request.request(*port, context, selector);
    *value = request.value;
    return request.valueLength;
}

int EnhancedSBEP::readSoftpotBytes(int softpot, unsigned char* destination)
{
    requirePort();
    SBEPSoftpotReadRequest request(softpot);
    request.send(*port);
    request.copyValue(destination);
    return request.valueLength;
}

int EnhancedSBEP::autoTune(int softpot, int* value, int, int second)
{
    requirePort();
    SBEPAutoTuneRequest request(softpot);
    // No storage travels with an auto tune: only the selector is passed on.
    request.request(*port, nullptr, second);
    *value = request.value;
    return request.valueLength;
}

void EnhancedSBEP::selectChannel(int channel, int kind)
{
    requirePort();
    SBEPChannelRequest request(channel, kind);
    request.send(*port);
}

void EnhancedSBEP::selectChannel(int channel, int kind, int channel2, int kind2)
{
    requirePort();
    SBEPChannelRequest request(channel, kind, channel2, kind2);
    request.send(*port);
}

void EnhancedSBEP::setTestMode(int a, int b, int c)
{
    requirePort();
    SBEPTestModeRequest request(a, b, c);
    request.send(*port);
}

}  // namespace tolvan
