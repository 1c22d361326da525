/*
 * Holds the per-thread line trace and the serial-line helpers. waitForInput polls the receive
 * count once per character time, charactersIn turns seconds into character times, and
 * raiseLineError turns a nonzero line status into its exception.
 */
#include "link/communication_port.h"

#include "link/errors.h"
#include "link/line_trace.h"
#include "protocol/timing.h"

namespace tolvan {

namespace {
// Per thread: each radio worked on its own thread has its own trace.
thread_local LineTrace* g_trace = nullptr;
}

// Each thread sees only the trace it set itself, and null until then.
LineTrace* lineTrace() { return g_trace; }
void setLineTrace(LineTrace* trace) { g_trace = trace; }

unsigned CommunicationInterface::waitForInput(unsigned count, unsigned idleLimit)
{
    TickTimer timer(characterTime());
    unsigned seen = 0;
    unsigned idle = 0;
    // idle restarts whenever the count grows. With idleLimit 3 and no new byte, the third wait
    // makes idle 3 and the next check throws.
    while (seen < count) {
        idle = 0;
        unsigned current = bytesWaiting();
        while (current == seen) {
            if (idle >= idleLimit) {
                if (LineTrace* t = lineTrace())
                    t->event("timeout: no byte for " + std::to_string(idleLimit) + " character times");
                throw TimeoutOnReceive();
            }
            timer.waitPeriods(1);
            ++idle;
            current = bytesWaiting();
        }
        seen = current;
    }
    return idle;
}

int CommunicationInterface::charactersIn(double seconds)
{
    // Whole character times, truncated: with a character time of 0.002 s, 0.015 s gives 7.
    return static_cast<int>(static_cast<long double>(seconds) / characterTime());
}

void raiseLineError(long status)
{
    if (status == 0)
        return;
    if (status == -12)
        throw BaudRateSettingError();
    if (status == -11)
        throw CharacterSizeSettingError();
    // The first matching bit decides, so 0x000C, framing plus parity, throws FramingError.
    if (status & 0x0010)
        throw BreakDetected();
    if (status & 0x0008)
        throw FramingError();
    if (status & 0x0002)
        throw OverrunError();
    if (status & 0x0004)
        throw ParityError();
    if (status & 0x0001)
        throw InputBufferFull();
    if (status & 0x0100)
        throw OutputBufferFull();
    throw GeneralCommunicationError();
}

}  // namespace tolvan
