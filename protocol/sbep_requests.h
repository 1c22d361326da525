#pragma once
// The SBEP request family: one class per request the tool sends.

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/sbep_message.h"

namespace tolvan {

class radioStorage;
class SBEPWriteRequest;

// Where a connection keeps the account of its memory writes: told of every
// transmission the radio acknowledged and of every write reply read, it
// decides what the reply confirms. It throws BadWrite when the reply refuses
// the frame being sent and BadReply when it names no write of the run; the
// exchange then sends the frame again.
class WriteBook {
public:
    virtual void acknowledged(SBEPWriteRequest& write) = 0;
    virtual void reported(SBEPWriteRequest& write, bool failed, std::uint32_t address) = 0;

protected:
    ~WriteBook() = default;
};

class SBEPWriteRequest : public SBEPMessage {
public:
    static constexpr int kMaxData = 64;
    // The radio confirms a write within this time after the acknowledgement.
    static constexpr double kReplySeconds = 2.0;
    // A radio that answers late answers within this time after the
    // acknowledgement; a reply later still is taken as lost.
    static constexpr std::uint32_t kLateReplyMs = 6000;

    SBEPWriteRequest(const unsigned char* source, int address, int n);
    int address();
    void receiveReply(CommunicationInterface& port) override;
    bool recoverFailedWrite(const BadWrite& failure, CommunicationInterface& port) override;

    // Null when the radio confirmed this write; this object when not yet.
    SBEPWriteRequest* pending = nullptr;
    // Addresses of the earlier writes of the same run, which a reply may name
    // instead of this one (as done, or as failed). Not owned; may be null.
    const std::vector<std::uint32_t>* earlierWrites = nullptr;
    // What the examined reply said: the address an 0x84 reply named (this
    // write, an earlier one, 0 or 0xFFFFFF), or the earlier write an 0x85
    // reply named. Only a reply that names a write confirms it.
    std::optional<std::uint32_t> named;
    std::optional<std::uint32_t> refused;
    // When set, every acknowledgement and reply of this write goes to the
    // connection's account instead of the rules above. Not owned.
    WriteBook* book = nullptr;

protected:
    void receiveBurstReply(CommunicationInterface& port) override;
    void acknowledged() override;

private:
    void examineReply(SBEPReply& reply);
};

class SBEPResetRequest : public SBEPMessage {
public:
    SBEPResetRequest();
};

class SBEPRadioSerialNoRequest : public SBEPMessage {
public:
    // The ten serial characters are frame bytes 3 to 12 of the reply; the
    // checksum follows them.
    static constexpr int kSerialOffset = 3;
    static constexpr int kSerialLength = 10;
    static constexpr int kReplyLength = kSerialOffset + kSerialLength + 1;
    SBEPRadioSerialNoRequest();
};

class SBEPRadioModelNoRequest : public SBEPMessage {
public:
    SBEPRadioModelNoRequest();
};

class SBEPWriteSerialNoRequest : public SBEPMessage {
public:
    explicit SBEPWriteSerialNoRequest(const char* serial);
};

class SBEPKeyUpRequest : public SBEPMessage {
public:
    SBEPKeyUpRequest();
};

class SBEPDekeyRequest : public SBEPMessage {
public:
    SBEPDekeyRequest();
};

class SBEPReadRequest : public SBEPMessage {
public:
    SBEPReadRequest(unsigned char* destination, int address, int n);
    int requestedLength();
    void receiveReply(CommunicationInterface& port) override;

    unsigned char* destination;

protected:
    void receiveBurstReply(CommunicationInterface& port) override;

private:
    void takeReply(SBEPReply& reply);
};

class SBEPChannelRequest : public SBEPMessage {
public:
    // Kind 3 sets the channel's flag bit; other kinds leave it clear.
    SBEPChannelRequest(int channel, int kind);
    SBEPChannelRequest(int channel1, int kind1, int channel2, int kind2);
};

class SBEPTestModeRequest : public SBEPMessage {
public:
    SBEPTestModeRequest(int a, int b, int c);
};

// Known to the protocol, never sent by this tool.
class SBEPRadioPowerUpRequest : public SBEPMessage {
public:
    SBEPRadioPowerUpRequest() = delete;
};

class SBEPReadTuneRequest : public SBEPMessage {
public:
    SBEPReadTuneRequest() = delete;
};

class SBEPSoftpotRequest : public SBEPMessage {
public:
    explicit SBEPSoftpotRequest(int id);
    SBEPSoftpotRequest(int id, int opcode, int n);
    SBEPSoftpotRequest(int id, int sub, const unsigned char* bytes, int n);
    SBEPSoftpotRequest(int id, int sub, std::int32_t value, int n);
    int softpotId();
};

class SBEPSoftpotReadRequest : public SBEPSoftpotRequest {
public:
    explicit SBEPSoftpotReadRequest(int id);
    void requestOnce(CommunicationInterface& port, void* storage, int selector) override;
    void receiveReply(CommunicationInterface& port) override;
    void receiveReplyFor(CommunicationInterface& port, void* storage, int selector) override;
    void copyValue(unsigned char* dest);

    std::int32_t value = 0;
    std::int32_t valueLength = 0;

protected:
    // A plain send takes the value from a reply in the burst too.
    void receiveBurstReply(CommunicationInterface& port) override;
};

class SBEPSoftpotWriteRequest : public SBEPSoftpotRequest {
public:
    SBEPSoftpotWriteRequest(int id, int sub, const unsigned char* bytes, int n);
    SBEPSoftpotWriteRequest(int id, int sub, std::int32_t value, int n);
    void receiveReply(CommunicationInterface& port) override;
};

class SBEPAutoTuneRequest : public SBEPSoftpotRequest {
public:
    explicit SBEPAutoTuneRequest(int id);
    void requestOnce(CommunicationInterface& port, void* storage, int selector) override;
    void receiveReply(CommunicationInterface& port) override;
    void receiveReplyFor(CommunicationInterface& port, void* storage, int selector) override;

    std::int32_t value = 0;
    std::int32_t valueLength = 0;
};

}  // namespace tolvan
