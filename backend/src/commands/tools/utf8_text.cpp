/*
 * Decodes, checks, repairs, counts and cuts UTF-8 text that may hold invalid bytes. Everything
 * rests on decode_checked(), which reads one character and moves the position on by at least one
 * byte, so the loops here end on any input. The other functions walk the text with it, directly or
 * through decode(), and therefore agree on where characters begin and end.
 */
#include "commands/tools/utf8_text.h"

namespace kesmor::tools::utf8 {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool in(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

// Decodes as decode() does, telling whether the bytes were a valid sequence.
char32_t decode_checked(std::string_view text, std::size_t& pos, bool& ok)
{
    ok = false;
    // The position must lie inside the text, since the lead byte is read without a bounds check.
    // The cast keeps bytes from 0x80 up from turning negative where char is signed.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        ok = true;
        return lead;
    }
    // Length of the sequence, its payload bits and the range that the second
    // byte must lie in (it excludes overlong forms, surrogates and values past
    // U+10FFFF); later bytes are plain continuations.
    std::size_t size = 0;
    char32_t value = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (in(lead, 0xC2, 0xDF)) {
        size = 2;
        value = lead & 0x1F;
    } else if (in(lead, 0xE0, 0xEF)) {
        size = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (in(lead, 0xF0, 0xF4)) {
        size = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF cannot start a sequence, so one such byte is
        // consumed alone.
        ++pos;
        return REPLACEMENT;
    }
    std::size_t i = pos + 1;
    for (std::size_t n = 1; n < size; ++n, ++i) {
        // The byte that breaks the sequence is left for the next call: E2 82 41 gives one U+FFFD
        // for the first two bytes and then "A".
        if (i >= text.size() || !in(byte(i), n == 1 ? low : 0x80, n == 1 ? high : 0xBF)) {
            pos = i;
            return REPLACEMENT;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        value = (value << 6) | (byte(i) & 0x3F);
    }
    pos = i;
    ok = true;
    return value;
}

}

char32_t decode(std::string_view text, std::size_t& pos)
{
    bool ok;
    return decode_checked(text, pos, ok);
}

bool is_valid(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Fast path for ASCII runs.
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        bool ok;
        decode_checked(text, pos, ok);
        if (!ok)
            return false;
    }
    return true;
}

std::string valid(std::string_view text)
{
    if (is_valid(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        bool ok;
        decode_checked(text, pos, ok);
        // The flag is needed because the returned character cannot tell a failure from a genuine
        // U+FFFD in the text. Good sequences are copied as they stand.
        if (ok)
            out.append(text.substr(start, pos - start));
        else
            append(out, REPLACEMENT);
    }
    return out;
}

std::size_t length(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count)
        decode(text, pos);
    return count;
}

std::string_view prefix(std::string_view text, std::size_t count)
{
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n)
        decode(text, pos);
    return text.substr(0, pos);
}

std::string_view cut_bytes(std::string_view text, std::size_t max_bytes)
{
    if (text.size() <= max_bytes)
        return text;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        decode(text, next);
        // With "a" followed by the three-byte euro sign and a limit of 3, the second character
        // would end at 4, so only "a" is kept. An invalid subsequence is likewise kept or dropped
        // whole.
        if (next > max_bytes)
            break;
        pos = next;
    }
    return text.substr(0, pos);
}

// Expects a Unicode scalar value, as decode() yields. The lead byte carries the top bits and each
// later byte six more, so 0x20AC becomes E2 82 AC.
void append(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}
