/*
 * Decodes UTF-8 one sequence at a time: the lead byte gives the length, its value bits and the
 * smallest value that length may carry, each continuation byte adds six bits, then range checks
 * reject overlong forms, surrogates and values past U+10FFFF. The first failure returns at once,
 * with bytes holding what was decoded before it; empty input gives Ok with no bytes.
 */
#include "cli/serial_text.h"

namespace tolvan::cli {

Latin1Text utf8ToLatin1(const std::string& utf8)
{
    Latin1Text result;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        unsigned long code = 0;
        // E.g. C0 80 decodes to 0, below 0x80, and is refused as overlong.
        unsigned long least = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
            least = 0x10000;
        } else {
            result.status = Latin1Text::Status::NotUtf8;
            return result;
        }
        if (i + length > utf8.size()) {
            result.status = Latin1Text::Status::NotUtf8;
            return result;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) {
                result.status = Latin1Text::Status::NotUtf8;
                return result;
            }
            code = (code << 6) | (byte(i + k) & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            result.status = Latin1Text::Status::NotUtf8;
            return result;
        }
        // E2 82 AC decodes to 0x20AC, valid but past Latin-1; its three bytes become offending.
        if (code > 0xFF) {
            result.status = Latin1Text::Status::OutsideLatin1;
            result.offending = utf8.substr(i, length);
            return result;
        }
        result.bytes += static_cast<char>(code);
        i += length;
    }
    return result;
}

}  // namespace tolvan::cli
