/*
 * Decodes UTF-8 strictly, and builds a search and a repair on that one decoder. next_code_point
 * moves the caller's position forward by at least one byte even when it fails, so the loops in the
 * other two functions end on every input.
 */
#include "commands/crypto/utf8.h"

namespace kesmor::crypto {

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos)
{
    // char may be signed, and a byte such as 0xE2 would then compare as negative.
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }

    // The well-formed sequences of the Unicode standard: the lead byte fixes
    // the length and the range of the second byte; later bytes are 80..BF.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        ++pos;
        return std::nullopt;
    }

    for (std::size_t i = 1; i < length; ++i) {
        // The byte that failed is not skipped, since it may start a sequence itself: in E2 82 41
        // the position moves by 2 and 41 is decoded next as "A".
        if (pos + i >= text.size() || byte(pos + i) < low || byte(pos + i) > high) {
            pos += i;
            return std::nullopt;
        }
        // Each later byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC. The narrowed
        // range holds for the second byte only, so it is widened again afterwards.
        value = (value << 6) | (byte(pos + i) & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    pos += length;
    return value;
}

std::optional<std::size_t> find_invalid_utf8(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        if (!next_code_point(text, pos))
            return start;
    }
    return std::nullopt;
}

std::string replace_invalid_utf8(std::string_view text)
{
    std::string out;
    // Only a first guess, as one bad byte can grow into the three bytes of U+FFFD.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        if (next_code_point(text, pos))
            out.append(text.substr(start, pos - start));
        else
            out += "\xEF\xBF\xBD";
    }
    return out;
}

}
