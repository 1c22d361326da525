#pragma once
// The radio connection: opens the configured port for one operation and
// offers every radio operation over SBEP. Destroying it closes the port.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/com_ini.h"
#include "link/communication_port.h"
#include "link/posix_port.h"

namespace tolvan {

class RadioProtocol {
public:
    virtual void keyUp() = 0;
    virtual void dekey() = 0;
    virtual void reset() = 0;
    virtual void readMemory(unsigned char* destination, int address, unsigned length) = 0;
    virtual void writeMemory(const unsigned char* source, int address, unsigned length) = 0;
    virtual void setPort(CommunicationPort* p) { port = p; }

    CommunicationPort* port = nullptr;

protected:
    ~RadioProtocol() = default;
};

class WriteLedger;

class EnhancedSBEP : public RadioProtocol {
public:
    // Times one memory write frame is sent with its retries (the first time
    // included) before a radio that never confirms it is given up.
    static constexpr int kMaxFrameRounds = 4;

    EnhancedSBEP();
    ~EnhancedSBEP();
    EnhancedSBEP(const EnhancedSBEP&) = delete;
    EnhancedSBEP& operator=(const EnhancedSBEP&) = delete;

    void keyUp() override;
    void dekey() override;
    void reset() override;
    void readMemory(unsigned char* destination, int address, unsigned length) override;
    // Writes one record. The connection keeps one account of its writes from
    // the first record to closeWrites(): a reply is matched against every
    // write not yet reported, whichever record it belongs to, and the call
    // returns only once every frame written so far is confirmed. A failure
    // ends the account.
    void writeMemory(const unsigned char* source, int address, unsigned length) override;
    // Closing writes until every frame of the account is confirmed (or the
    // write fails), then a fresh account. Programming calls it before it
    // reports success; reset() calls it too.
    void closeWrites();

    void readSerialNumber(unsigned char* reply);
    void readModelNumber(unsigned char* reply);
    void writeSerialNumber(const char* serial);
    void writeSoftpot(int softpot, int second, const unsigned char* bytes, int count);
    void writeSoftpotValue(int softpot, int second, int value, int count);
    int readSoftpot(int softpot, int* value);
    int readSoftpotFor(int softpot, int* value, void* context, int selector);
    int readSoftpotBytes(int softpot, unsigned char* destination);
    int autoTune(int softpot, int* value, int first, int second);
    void selectChannel(int channel, int kind);
    void selectChannel(int channel, int kind, int channel2, int kind2);
    void setTestMode(int a, int b, int c);

    unsigned char maxDataPerFrame = 64;

    // Called before every frame the connection puts on the line (data,
    // closing write, rewrite, retry, query, reset). It may throw to stop:
    // only the frame in flight has finished, nothing more is sent, and the
    // exception leaves the operation unchanged.
    std::function<void()> beforeFrame;
    // Progress: called once per memory frame with its data bytes, when a
    // read frame has arrived or a written one is confirmed.
    std::function<void(unsigned bytes)> frameDone;
    // Address of the memory frame being exchanged, so a failure can name it;
    // after a failed write, the first frame of it the radio has not confirmed.
    int currentAddress = -1;

private:
    void requirePort();
    template <class Request>
    Request& gated(Request& request)
    {
        request.beforeTransmit = &beforeFrame;
        return request;
    }
    std::unique_ptr<WriteLedger> ledger_;
};

class cominit {
public:
    // Reads com.ini and opens the COM port it names, or the run's last port
    // when com.ini cannot be read; ComPortInUse when it cannot be opened.
    explicit cominit(LastComPort& last);
    // Opens a device path directly (command line --device, tests); com.ini
    // is not read.
    explicit cominit(const std::string& devicePath);
    ~cominit();
    cominit(const cominit&) = delete;
    cominit& operator=(const cominit&) = delete;

    const std::string& devicePath() const { return commPort->devicePath(); }

    EnhancedSBEP sbep;
    std::unique_ptr<PosixCommunicationPort> commPort;
    // Only for a connection on the COM port of com.ini.
    std::optional<RF_CommunicationSetup> setup;
};

}  // namespace tolvan
