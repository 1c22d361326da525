#pragma once
// Colour for a terminal: only when the stream is one, TERM is not "dumb" and
// NO_COLOR is unset or empty; otherwise the text stays plain.

#include <string>

namespace tolvan::cli {

enum class Colour { Green, Yellow, Red };

// Whether the descriptor's text may be coloured.
bool colourFor(int fd);

// text in the colour when on, else text as it is.
std::string coloured(const std::string& text, Colour colour, bool on);

}  // namespace tolvan::cli
