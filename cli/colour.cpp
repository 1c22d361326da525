/*
 * Decides whether a descriptor may be coloured, then wraps text in an ANSI escape and a reset. A
 * non-empty NO_COLOR or TERM=dumb turns colour off before the terminal test.
 */
#include "cli/colour.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace tolvan::cli {

bool colourFor(int fd)
{
    const char* none = std::getenv("NO_COLOR");
    if (none && none[0] != '\0')
        return false;
    const char* term = std::getenv("TERM");
    if (term && std::strcmp(term, "dumb") == 0)
        return false;
    return isatty(fd) == 1;
}

std::string coloured(const std::string& text, Colour colour, bool on)
{
    if (!on)
        return text;
    // Any colour other than green or yellow falls to red.
    const char* code = colour == Colour::Green ? "\x1b[32m" : colour == Colour::Yellow ? "\x1b[33m" : "\x1b[31m";
    return code + text + "\x1b[0m";
}

}  // namespace tolvan::cli
