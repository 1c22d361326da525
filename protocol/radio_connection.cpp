#include "protocol/radio_connection.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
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
    gated(request).send(*port);
}

void EnhancedSBEP::dekey()
{
    requirePort();
    SBEPDekeyRequest request;
    gated(request).send(*port);
}

void EnhancedSBEP::reset()
{
    requirePort();
    // Never while a write of the account is unconfirmed.
    closeWrites();
    SBEPResetRequest request;
    gated(request).send(*port);
}

void EnhancedSBEP::readMemory(unsigned char* destination, int address, unsigned length)
{
    requirePort();
    unsigned offset = 0;
    auto frame = [&](unsigned count) {
        currentAddress = address + static_cast<int>(offset);
        SBEPReadRequest request(destination + offset, currentAddress, static_cast<int>(count));
        gated(request).send(*port);
        offset += count;
        if (frameDone)
            frameDone(count);
    };
    while (offset + maxDataPerFrame <= length)
        frame(maxDataPerFrame);
    if (offset < length)
        frame(length - offset);
}

// Memory writes: one account per connection, across records. The radio
// acknowledges a write at once and reports on it later - in the reply to the
// same frame, to the next one, or late - naming only the frame's start
// address. So the account keeps, per start address, how many acknowledged
// transmissions have not been reported yet and which frame contents they
// carried; every 0x84/0x85 reply is booked against that.
//
//   reply naming A                 booked as
//   84, all unreported writes at   each frame with that content (and not
//   A carry one content            changed since) confirmed
//   84, writes of two contents     nothing confirmed: it may be the late
//   unreported at A                report of the other content
//   85 naming A                    the earliest such frame written again,
//                                  and every later frame overlapping it
//                                  after it (later records win); the frame
//                                  being sent: BadWrite, sent again at once
//   84, nothing unreported at A    a report read twice: nothing; an address
//                                  of no write: BadReply, sent again
//   85, nothing unreported at A    the latest frame at A written again; the
//                                  frame being sent (or A no frame's start):
//                                  BadWrite, sent again
//   0 or FFFFFF                    the radio reports nothing finished,
//                                  unless the frame just sent or the one
//                                  acknowledged before it is a write at that
//                                  address (the closing write, also at 0,
//                                  never is): then as any address
//
// A frame whose content differs from one still unreported at its address is
// sent only after closing writes have drawn the radio's reports; one still
// missing then is lost, since an exchange that gave up on a reply waits out
// a late one (kLateReplyMs after the acknowledgement) before anything else
// is sent. So a reply is never taken for another content's. A frame is sent at most
// kMaxFrameRounds times (each with its own attempts); a call returns once
// every frame of the account is confirmed, sending closing writes while one
// is not and writing the oldest again when the radio reports nothing.
class WriteLedger final : public WriteBook {
public:
    explicit WriteLedger(EnhancedSBEP& owner) : owner_(owner) {}

    void write(CommunicationInterface& port, const unsigned char* source, int address, unsigned length)
    {
        port_ = &port;
        const std::size_t first = frames_.size();
        // Frames of maxDataPerFrame bytes while they fit, then the rest; a
        // length of 0 is one empty frame.
        const unsigned step = owner_.maxDataPerFrame > 0 ? owner_.maxDataPerFrame : 1u;
        unsigned offset = 0;
        do {
            const unsigned count = std::min(step, length - offset);
            Frame f;
            f.address = static_cast<std::uint32_t>(address + static_cast<int>(offset)) & kAddressMask;
            if (count > 0)
                f.bytes.assign(source + offset, source + offset + count);
            frames_.push_back(std::move(f));
            offset += count;
        } while (offset < length);
        for (std::size_t i = first; i < frames_.size(); ++i) {
            sendFrame(i);
            rewriteListed();
        }
        settle();
    }

    // Closing writes until every frame is confirmed.
    void settle()
    {
        while (true) {
            rewriteListed();
            const auto open = firstOpen();
            if (!open)
                return;
            owner_.currentAddress = static_cast<int>(frames_[*open].address);
            if (sendClosing() == Booked::Nothing)
                listForRewrite(*open);
        }
    }

    // A failure names the first frame not known to be in the radio.
    void nameFirstUnsettled()
    {
        if (const auto open = firstOpen())
            owner_.currentAddress = static_cast<int>(frames_[*open].address);
    }

    void acknowledged(SBEPWriteRequest&) override
    {
        previous_ = current_;
        current_ = sending_;
        if (sending_ == kClosing)
            return;
        const Frame& f = frames_[sending_];
        Bucket& b = buckets_[f.address];
        ++b.unread;
        b.writes.push_back({sending_, f.generation});
    }

    void reported(SBEPWriteRequest&, bool failed, std::uint32_t a) override
    {
        booked_ = Booked::Nothing;
        if ((a == 0 || a == kNoWrite) && !namesWriteAt(current_, a) && !namesWriteAt(previous_, a))
            return;
        const auto it = buckets_.find(a);
        if (it == buckets_.end() || it->second.unread == 0) {
            if (failed) {
                // A refusal naming no write awaiting its report: the frame
                // being sent when it names no other write of the account.
                if (!writtenAt(a) || latestAt(a) == sending_) {
                    if (sending_ < frames_.size())
                        frames_[sending_].refused = true;
                    throw BadWrite(static_cast<int>(a));
                }
                refuse(latestAt(a));
                return;
            }
            // A report read once more is nothing new; an address of no write is a bad reply.
            if (!writtenAt(a))
                throw BadReply();
            return;
        }
        Bucket& b = it->second;
        --b.unread;
        const bool oneContent = std::all_of(b.writes.begin(), b.writes.end(), [&](const Write& w) {
            return sameContent(w.frame, b.writes.front().frame);
        });
        if (failed) {
            // One content: its latest frame. Two: the earliest, and the
            // later ones over it follow it again.
            std::size_t victim = b.writes.front().frame;
            for (const Write& w : b.writes)
                victim = oneContent ? std::max(victim, w.frame) : std::min(victim, w.frame);
            if (b.unread == 0)
                buckets_.erase(it);
            if (victim == sending_ && oneContent) {
                frames_[victim].refused = true;
                throw BadWrite(static_cast<int>(a));
            }
            refuse(victim);
            return;
        }
        if (oneContent) {
            for (const Write& w : b.writes) {
                if (frames_[w.frame].generation == w.generation && !frames_[w.frame].confirmed) {
                    confirm(w.frame);
                    booked_ = Booked::Confirmed;
                }
            }
        }
        if (b.unread == 0)
            buckets_.erase(it);
    }

private:
    static constexpr std::uint32_t kNoWrite = 0xFFFFFF;
    static constexpr std::uint32_t kAddressMask = 0xFFFFFF;
    static constexpr std::size_t kClosing = static_cast<std::size_t>(-1);
    static constexpr std::size_t kNone = static_cast<std::size_t>(-2);

    struct Frame {
        std::uint32_t address = 0;
        std::vector<unsigned char> bytes;
        int rounds = 0;
        unsigned generation = 0;  // grows when the frame must be written again
        bool sent = false;
        bool confirmed = false;
        bool counted = false;     // its bytes went to the progress
        bool refused = false;     // the radio's last word on it was a failure
    };
    struct Write {
        std::size_t frame;
        unsigned generation;
    };
    // Acknowledged writes at one start address the radio has not reported yet.
    struct Bucket {
        int unread = 0;
        std::vector<Write> writes;
    };
    enum class Booked { Nothing, Confirmed };

    void sendFrame(std::size_t i)
    {
        owner_.currentAddress = static_cast<int>(frames_[i].address);
        if (frames_[i].rounds >= EnhancedSBEP::kMaxFrameRounds) {
            if (frames_[i].refused)
                throw BadWrite(static_cast<int>(frames_[i].address));
            throw BadReply();
        }
        makeRoomFor(i);
        Frame& f = frames_[i];
        ++f.rounds;
        f.confirmed = false;
        f.refused = false;
        f.sent = true;
        SBEPWriteRequest request(f.bytes.data(), static_cast<int>(f.address), static_cast<int>(f.bytes.size()));
        request.book = this;
        request.beforeTransmit = &owner_.beforeFrame;
        sending_ = i;
        request.send(*port_);
    }

    Booked sendClosing()
    {
        SBEPWriteRequest closing(nullptr, 0, 0);
        closing.book = this;
        closing.beforeTransmit = &owner_.beforeFrame;
        sending_ = kClosing;
        booked_ = Booked::Nothing;
        closing.send(*port_);
        return booked_;
    }

    // Before a frame goes to an address where a write of other content is
    // still unreported: closing writes draw the radio's reports. A report
    // still missing then is lost: an exchange that gave up on its reply has
    // waited out a late one before going on.
    void makeRoomFor(std::size_t i)
    {
        for (int closing = 0; closing < 2 && blocked(i); ++closing)
            if (sendClosing() == Booked::Nothing)
                break;
        if (blocked(i))
            buckets_.erase(frames_[i].address);
    }

    bool blocked(std::size_t i) const
    {
        const auto it = buckets_.find(frames_[i].address);
        if (it == buckets_.end() || it->second.unread == 0)
            return false;
        return std::any_of(it->second.writes.begin(), it->second.writes.end(),
                           [&](const Write& w) { return !sameContent(w.frame, i); });
    }

    void rewriteListed()
    {
        while (!rewrite_.empty()) {
            const std::size_t w = *rewrite_.begin();
            rewrite_.erase(rewrite_.begin());
            sendFrame(w);
        }
    }

    void confirm(std::size_t i)
    {
        Frame& f = frames_[i];
        f.confirmed = true;
        if (!f.counted) {
            f.counted = true;
            if (owner_.frameDone)
                owner_.frameDone(static_cast<unsigned>(f.bytes.size()));
        }
    }

    void refuse(std::size_t i)
    {
        frames_[i].refused = true;
        listForRewrite(i);
    }

    // Writes frame i again, and after it every frame of a later record (or
    // later in the record) already sent that overlaps a frame written again.
    void listForRewrite(std::size_t i)
    {
        std::vector<std::size_t> again{i};
        for (std::size_t j = i + 1; j < frames_.size(); ++j) {
            if (!frames_[j].sent)
                continue;
            for (const std::size_t k : again) {
                if (overlap(j, k)) {
                    again.push_back(j);
                    break;
                }
            }
        }
        for (const std::size_t k : again) {
            frames_[k].confirmed = false;
            ++frames_[k].generation;
            rewrite_.insert(k);
        }
    }

    bool overlap(std::size_t a, std::size_t b) const
    {
        const std::uint64_t a0 = frames_[a].address, a1 = a0 + std::max<std::size_t>(frames_[a].bytes.size(), 1);
        const std::uint64_t b0 = frames_[b].address, b1 = b0 + std::max<std::size_t>(frames_[b].bytes.size(), 1);
        const auto wraps = [](std::uint64_t lo, std::uint64_t hi, std::uint64_t x0, std::uint64_t x1) {
            return lo < x1 && x0 < hi;
        };
        // Memory wraps at the top of the 24-bit space.
        return wraps(a0, a1, b0, b1) || wraps(a0 + 0x1000000, a1 + 0x1000000, b0, b1)
            || wraps(a0, a1, b0 + 0x1000000, b1 + 0x1000000);
    }

    bool sameContent(std::size_t a, std::size_t b) const
    {
        return a == b || (frames_[a].address == frames_[b].address && frames_[a].bytes == frames_[b].bytes);
    }

    bool namesWriteAt(std::size_t transmission, std::uint32_t a) const
    {
        return transmission < frames_.size() && frames_[transmission].address == a;
    }

    bool writtenAt(std::uint32_t a) const
    {
        return std::any_of(frames_.begin(), frames_.end(), [a](const Frame& f) { return f.sent && f.address == a; });
    }

    std::size_t latestAt(std::uint32_t a) const
    {
        std::size_t found = 0;
        for (std::size_t i = 0; i < frames_.size(); ++i)
            if (frames_[i].sent && frames_[i].address == a)
                found = i;
        return found;
    }

    std::optional<std::size_t> firstOpen() const
    {
        for (std::size_t i = 0; i < frames_.size(); ++i)
            if (frames_[i].sent && !frames_[i].confirmed)
                return i;
        return std::nullopt;
    }

    EnhancedSBEP& owner_;
    CommunicationInterface* port_ = nullptr;
    std::vector<Frame> frames_;
    std::map<std::uint32_t, Bucket> buckets_;
    std::set<std::size_t> rewrite_;  // in the order of the archive
    std::size_t sending_ = kNone;    // what the exchange under way transmits
    std::size_t current_ = kNone;    // the last transmission the radio acknowledged
    std::size_t previous_ = kNone;   // the one acknowledged before it
    Booked booked_ = Booked::Nothing;
};

EnhancedSBEP::EnhancedSBEP() = default;
EnhancedSBEP::~EnhancedSBEP() = default;

void EnhancedSBEP::writeMemory(const unsigned char* source, int address, unsigned length)
{
    requirePort();
    if (!ledger_)
        ledger_ = std::make_unique<WriteLedger>(*this);
    try {
        ledger_->write(*port, source, address, length);
    } catch (...) {
        // The run is over: there is no resume, and the next account starts afresh.
        ledger_->nameFirstUnsettled();
        ledger_.reset();
        throw;
    }
}

void EnhancedSBEP::closeWrites()
{
    if (!ledger_)
        return;
    requirePort();
    try {
        ledger_->settle();
    } catch (...) {
        ledger_->nameFirstUnsettled();
        ledger_.reset();
        throw;
    }
    ledger_.reset();
}

void EnhancedSBEP::readSerialNumber(unsigned char* reply)
{
    requirePort();
    SBEPRadioSerialNoRequest request;
    gated(request).query(*port, reply);
}

void EnhancedSBEP::readModelNumber(unsigned char* reply)
{
    requirePort();
    SBEPRadioModelNoRequest request;
    gated(request).query(*port, reply);
}

void EnhancedSBEP::writeSerialNumber(const char* serial)
{
    requirePort();
    SBEPWriteSerialNoRequest request(serial);
    gated(request).send(*port);
}

void EnhancedSBEP::writeSoftpot(int softpot, int second, const unsigned char* bytes, int count)
{
    requirePort();
    SBEPSoftpotWriteRequest request(softpot, second, bytes, count);
    gated(request).send(*port);
}

void EnhancedSBEP::writeSoftpotValue(int softpot, int second, int value, int count)
{
    requirePort();
    SBEPSoftpotWriteRequest request(softpot, second, static_cast<std::int32_t>(value), count);
    gated(request).send(*port);
}

int EnhancedSBEP::readSoftpot(int softpot, int* value)
{
    requirePort();
    SBEPSoftpotReadRequest request(softpot);
    gated(request).send(*port);
    *value = request.value;
    return request.valueLength;
}

int EnhancedSBEP::readSoftpotFor(int softpot, int* value, void* context, int selector)
{
    requirePort();
    SBEPSoftpotReadRequest request(softpot);
    gated(request).request(*port, context, selector);
    *value = request.value;
    return request.valueLength;
}

int EnhancedSBEP::readSoftpotBytes(int softpot, unsigned char* destination)
{
    requirePort();
    SBEPSoftpotReadRequest request(softpot);
    gated(request).send(*port);
    request.copyValue(destination);
    return request.valueLength;
}

int EnhancedSBEP::autoTune(int softpot, int* value, int, int second)
{
    requirePort();
    SBEPAutoTuneRequest request(softpot);
    // No storage travels with an auto tune: only the selector is passed on.
    gated(request).request(*port, nullptr, second);
    *value = request.value;
    return request.valueLength;
}

void EnhancedSBEP::selectChannel(int channel, int kind)
{
    requirePort();
    SBEPChannelRequest request(channel, kind);
    gated(request).send(*port);
}

void EnhancedSBEP::selectChannel(int channel, int kind, int channel2, int kind2)
{
    requirePort();
    SBEPChannelRequest request(channel, kind, channel2, kind2);
    gated(request).send(*port);
}

void EnhancedSBEP::setTestMode(int a, int b, int c)
{
    requirePort();
    SBEPTestModeRequest request(a, b, c);
    gated(request).send(*port);
}

}  // namespace tolvan
