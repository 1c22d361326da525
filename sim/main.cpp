// tolvan-radiosim: serves one simulated radio on a pseudo-terminal until told to stop.

#include "files/write_file.h"
#include "sim/simulated_radio.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "files/regular_file.h"

namespace {

using tolvan::sim::FaultRule;
using tolvan::sim::RadioOptions;

// Exit status for a bad command line or an unreadable --load file; other failures exit 1.
constexpr int kUsageError = 2;

const char* const kHelp = R"(Usage: tolvan-radiosim [options]

Serves a simulated two-way radio that speaks SBEP on a pseudo-terminal.
The device path is printed on the first line of standard output; the radio
answers until SIGINT or SIGTERM.

Options:
  --link PATH          make PATH a symbolic link to the device (removed at exit)
  --serial TEXT        serial number, exactly 10 characters (default ABCDEFGHIJ)
  --tempcomp HEX       temp comp value, 32-bit hexadecimal (default 0012ABCD)
  --pipelined          write replies name the previous unconfirmed write
                       (FFFFFF for the first); default: each write's own address
  --pace               send no faster than 9600 baud, echo included
  --timing MODE        how acknowledgement and reply reach the line:
                         burst     together, right after the echo (default)
                         late      reply --late-ms after the acknowledgement
                         bytewise  one byte per write, one character time apart
                         split     random pieces, 1 to 4 ms apart (seeded)
  --late-ms N          delay of the reply in late timing (default 40)
  --seed N             seed for split timing and rate faults (default 1)
  --fault RULE         add a fault; may be given many times
  --adversarial P      each memory write meets, with probability P (seeded),
                       one write fault drawn at random: refused now, refused
                       in the next write reply, reply lost, corrupted, naming
                       7F7F7F, 2.5 s late, or negatively acknowledged
  --load FILE          start with the memory of FILE, in the form --dump writes
                       (a radio that already holds something)
  --dump FILE          at exit write serial, temp comp and memory to FILE
                       (memory as "AAAAAA: hex bytes", 16 per line)
  --frames FILE        at exit write every frame received to FILE, one a line:
                       ack or nak, then the frame's bytes in hexadecimal
  --help               show this text

Fault RULE: KIND[:SETTING,...]
  Triggers (one; default always):
    always             every matching frame
    frame=N            the N-th frame received (1-based, every frame counts)
    count=K            the next K matching frames
    rate=P             each matching frame with probability P (seeded)
  opcode=X             only frames with this request opcode match
  Kinds:
    nak                answer 60 (negative acknowledge) and do nothing
    bad-checksum       reply with a wrong checksum
    lost-ack           echo only: no acknowledgement, no reply, no action
    lost-reply         acknowledge and act, but send no reply
    late-reply         reply after delay=MS (default 2500)
    wrong-address      memory write reply names 7F7F7F
    wrong-id           softpot or auto tune reply names id + 1
    fail-write         address=X (required): a write covering X is answered
                       85 + X and not stored
    fail-write-later   address=X (required): a write covering X is not stored;
                       85 + its address comes in the reply to the next write,
                       and that reply is lost the first time
    unsupported        reply 86 + the request opcode, no action
    silent             from the triggering frame on: echo only, never an answer
    mute               from the triggering frame on: no answer, and no echo
                       of later bytes
    close              close the line after after=K bytes (default 3) of the
                       answer; the device is gone afterwards
    alter              address=X (required): once the triggering frame is
                       answered, the byte at X changes by itself (inverted),
                       as in a radio whose memory changes under the tool
    corrupt-write      address=X (required): a write covering X stores that
                       byte with its bits flipped and is answered as stored
  Examples: nak:frame=3  fail-write:address=0x1040  alter:frame=40,address=0x1000
            late-reply:opcode=0x23,delay=300  nak:rate=0.2
)";

// Prints the message and a hint to standard error and returns the usage status for main to return.
int usageError(const std::string& message)
{
    std::cerr << "tolvan-radiosim: " << message << "\nTry 'tolvan-radiosim --help'.\n";
    return kUsageError;
}

bool parseUnsigned(const std::string& text, int base, unsigned long long max, unsigned long long& out)
{
    // Signs are refused because strtoull would accept them, turning "-1" into a large number.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, base);
    // A non-numeric value leaves end at its first character, which is not the terminator, so "zz"
    // fails like "12z".
    if (errno != 0 || *end != '\0' || value > max)
        return false;
    out = value;
    return true;
}

// Memory lines of a dump ("AAAAAA: hex bytes"); "#" lines are skipped.
bool loadMemory(tolvan::sim::SimulatedRadio& radio, const std::string& path, std::string& error)
{
    // 64 MiB, the most the file read takes.
    constexpr std::size_t kLimit = 64u << 20;
    const tolvan::RegularFile file = tolvan::readRegularFile(path, kLimit);
    if (!file.ok()) {
        error = file.problem;
        return false;
    }
    std::istringstream lines(file.bytes);
    std::string line;
    // Lines are numbered from 1 for messages, with empty and "#" lines counted too.
    for (int number = 1; std::getline(lines, line); ++number) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        std::string address;
        unsigned long long at = 0;
        in >> address;
        // The first word must be the address with a trailing colon, at most 0xFFFFFF: "001000: 0A
        // FF" gives at 0x1000 and the bytes 0A, FF.
        if (address.empty() || address.back() != ':' || !parseUnsigned(address.substr(0, address.size() - 1), 16, 0xFFFFFF, at)) {
            error = path + ", line " + std::to_string(number) + ": not AAAAAA: hex bytes";
            return false;
        }
        std::vector<std::uint8_t> bytes;
        std::string pair;
        unsigned long long value = 0;
        // Every following word must be one hex byte; a line with an address and no bytes writes an
        // empty run.
        while (in >> pair) {
            if (!parseUnsigned(pair, 16, 0xFF, value)) {
                error = path + ", line " + std::to_string(number) + ": not a hex byte: " + pair;
                return false;
            }
            bytes.push_back(static_cast<std::uint8_t>(value));
        }
        radio.writeMemory(static_cast<std::uint32_t>(at), bytes);
    }
    return true;
}

// One line a frame received: "ack" or "nak", then its bytes in hexadecimal.
bool writeFrames(const tolvan::sim::SimulatedRadio& radio, const std::string& path)
{
    std::string text;
    for (const auto& frame : radio.frames()) {
        text += frame.acknowledged ? "ack" : "nak";
        // Room for a space, two hex digits and the terminator.
        char hex[4];
        for (std::uint8_t b : frame.bytes) {
            std::snprintf(hex, sizeof hex, " %02X", b);
            text += hex;
        }
        text += '\n';
    }
    // Whole or not at all, like the memory dump.
    return tolvan::files::writeFileAt(path, text, 0644, tolvan::files::Existing::Replace).ok;
}

}  // namespace

int main(int argc, char** argv)
{
    tolvan::files::ignoreFileSizeSignal();
    RadioOptions options;
    std::string loadPath;
    std::string dumpPath;
    std::string framesPath;
    // Arguments after the program name, read as "--name value" or "--name=value".
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        // Only an argument starting with "--" is split, at its first '=', so
        // "--fault=nak:rate=0.2" keeps "nak:rate=0.2" as the value.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        // Uses the inline value if there is one, else consumes the next argument, advancing i so
        // the loop skips it.
        const auto takeValue = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= args.size())
                return false;
            value = args[++i];
            return true;
        };
        // The three flags take no value; every other "--" option needs one, so one left at the end
        // fails. An argument without "--" reaches the unknown-option branch.
        const bool flag = name == "--help" || name == "--pipelined" || name == "--pace";
        if (flag && hasValue)
            return usageError("option '" + name + "' takes no value");
        if (!flag && name.rfind("--", 0) == 0 && !takeValue())
            return usageError("option '" + name + "' needs a value");

        unsigned long long number = 0;
        // --help prints and exits at once, after the options before it have been checked.
        if (name == "--help") {
            std::cout << kHelp;
            return 0;
        } else if (name == "--pipelined") {
            options.pipelined = true;
        } else if (name == "--pace") {
            options.pace = true;
        } else if (name == "--link") {
            // --link, --load, --dump and --frames refuse an empty value, as "--dump=" gives.
            if (value.empty())
                return usageError("--link needs a path");
            options.linkPath = value;
        } else if (name == "--serial") {
            // Exactly ten characters, counted in bytes.
            if (value.size() != 10)
                return usageError("--serial needs exactly 10 characters: '" + value + "'");
            options.serial = value;
        } else if (name == "--tempcomp") {
            std::string digits = value;
            // A 0x prefix is allowed; the rest is read base 16 up to 32 bits, so "12ABCD" gives
            // 0x0012ABCD.
            if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0)
                digits = digits.substr(2);
            if (!parseUnsigned(digits, 16, 0xFFFFFFFFull, number))
                return usageError("--tempcomp needs a 32-bit hexadecimal value: '" + value + "'");
            options.tempComp = static_cast<std::uint32_t>(number);
        } else if (name == "--timing") {
            const auto timing = tolvan::sim::parseTiming(value);
            if (!timing)
                return usageError("--timing must be burst, late, bytewise or split: '" + value + "'");
            options.timing = *timing;
        } else if (name == "--late-ms") {
            // Decimal only, up to 600000 milliseconds.
            if (!parseUnsigned(value, 10, 600000, number))
                return usageError("--late-ms needs milliseconds: '" + value + "'");
            options.lateMs = static_cast<int>(number);
        } else if (name == "--seed") {
            // Base 0 takes decimal or 0x hexadecimal.
            if (!parseUnsigned(value, 0, UINT64_MAX, number))
                return usageError("--seed needs a number: '" + value + "'");
            options.seed = number;
        } else if (name == "--adversarial") {
            char* end = nullptr;
            errno = 0;
            const double p = std::strtod(value.c_str(), &end);
            // Same checks as a fault rate: an empty value, trailing text and NaN are refused.
            if (value.empty() || errno != 0 || *end != '\0' || !(p >= 0.0 && p <= 1.0))
                return usageError("--adversarial needs a probability from 0 to 1: '" + value + "'");
            options.adversarial = p;
        } else if (name == "--fault") {
            std::string error;
            // Each rule is checked as it comes, so a bad one stops the program before the device
            // is made; rules keep the order given.
            const auto fault = FaultRule::parse(value, &error);
            if (!fault)
                return usageError("bad --fault '" + value + "': " + error);
            options.faults.push_back(*fault);
        } else if (name == "--load") {
            if (value.empty())
                return usageError("--load needs a file name");
            loadPath = value;
        } else if (name == "--dump") {
            if (value.empty())
                return usageError("--dump needs a file name");
            dumpPath = value;
        } else if (name == "--frames") {
            if (value.empty())
                return usageError("--frames needs a file name");
            framesPath = value;
        } else {
            // Reported with the argument as given, including any =value.
            return usageError("unknown option '" + args[i] + "'");
        }
    }

    // Blocked before the radio's thread exists so that only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The mask is inherited by every thread started afterwards.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    tolvan::sim::SimulatedRadio radio(options);
    // Memory is loaded before start so the first frame already sees it; a load failure exits with
    // status 2.
    if (std::string error; !loadPath.empty() && !loadMemory(radio, loadPath, error))
        return usageError("--load: " + error);
    try {
        // start makes the device; an exception there exits 1 with its message.
        radio.start();
    } catch (const std::exception& e) {
        std::cerr << "tolvan-radiosim: cannot create the device: " << e.what() << '\n';
        return 1;
    }
    // endl flushes, so a reader of the first line gets the device path at once.
    std::cout << radio.devicePath() << std::endl;

    int received = 0;
    // Blocks until SIGINT or SIGTERM arrives; which one is not used.
    sigwait(&stopSignals, &received);
    // Stopped before the files are written, so the dump and frame log hold the final state.
    radio.stop();

    // A dump failure returns before --frames is written.
    if (!dumpPath.empty() && !radio.writeDump(dumpPath)) {
        std::cerr << "tolvan-radiosim: cannot write " << dumpPath << '\n';
        return 1;
    }
    if (!framesPath.empty() && !writeFrames(radio, framesPath)) {
        std::cerr << "tolvan-radiosim: cannot write " << framesPath << '\n';
        return 1;
    }
    // 0 after a clean stop with every requested file written.
    return 0;
}
