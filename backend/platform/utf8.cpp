#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

namespace kesmor::utf8 {
namespace {

constexpr std::string_view REPLACEMENT_BYTES = "\xEF\xBF\xBD";

bool is_ascii(char c)
{
    return static_cast<unsigned char>(c) < 0x80;
}

struct Range {
    unsigned char low;
    unsigned char high;
};

// The position of the first byte at or after pos that is not ASCII, or the
// text's size. Most text is ASCII: eight bytes are looked at a time.
std::size_t skip_ascii(std::string_view text, std::size_t pos)
{
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
    for (std::uint64_t word; pos + sizeof word <= text.size(); pos += sizeof word) {
        std::memcpy(&word, text.data() + pos, sizeof word);
        if (word & HIGH_BITS)
            break;
    }
    while (pos < text.size() && is_ascii(text[pos]))
        ++pos;
    return pos;
}

constexpr Range CONTINUATION { 0x80, 0xBF };

// What a lead byte opens, as the Unicode standard defines the well-formed
// sequences: their length (0 for a byte that cannot open one), the payload
// bits of the lead byte, and the range of the second byte, which carries the
// limits against overlong forms, surrogates and values above U+10FFFF. Later
// bytes are plain continuations.
struct Lead {
    std::size_t length;
    char32_t bits;
    Range second;
};

Lead lead(unsigned char byte)
{
    if (byte >= 0xC2 && byte <= 0xDF)
        return { 2, byte & 0x1Fu, CONTINUATION };
    if (byte == 0xE0)
        return { 3, 0, { 0xA0, 0xBF } };
    if (byte == 0xED)
        return { 3, 0x0D, { 0x80, 0x9F } };
    if (byte >= 0xE1 && byte <= 0xEF)
        return { 3, byte & 0x0Fu, CONTINUATION };
    if (byte == 0xF0)
        return { 4, 0, { 0x90, 0xBF } };
    if (byte >= 0xF1 && byte <= 0xF3)
        return { 4, byte & 0x07u, CONTINUATION };
    if (byte == 0xF4)
        return { 4, 4, { 0x80, 0x8F } };
    return { 0, 0, CONTINUATION };
}

}

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos)
{
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char first = byte(pos);
    if (first < 0x80) {
        ++pos;
        return first;
    }
    auto sequence = lead(first);
    if (sequence.length == 0) {
        ++pos;
        return std::nullopt;
    }

    // A shortfall ends the subpart at the byte that broke the sequence, which
    // is read again as the start of the next character.
    char32_t value = sequence.bits;
    Range range = sequence.second;
    for (std::size_t i = 1; i < sequence.length; ++i) {
        if (pos + i >= text.size() || byte(pos + i) < range.low || byte(pos + i) > range.high) {
            pos += i;
            return std::nullopt;
        }
        value = (value << 6) | (byte(pos + i) & 0x3F);
        range = CONTINUATION;
    }
    pos += sequence.length;
    return value;
}

char32_t decode(std::string_view text, std::size_t& pos)
{
    return next_code_point(text, pos).value_or(REPLACEMENT_CHARACTER);
}

std::optional<std::size_t> find_invalid(std::string_view text)
{
    std::size_t pos = 0;
    while ((pos = skip_ascii(text, pos)) < text.size()) {
        std::size_t start = pos;
        if (!next_code_point(text, pos))
            return start;
    }
    return std::nullopt;
}

bool is_valid(std::string_view text)
{
    return !find_invalid(text);
}

std::string replace_invalid(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Valid runs are copied whole; only the bad subparts are rewritten.
    while (auto bad = find_invalid(text)) {
        out.append(text.substr(0, *bad));
        out += REPLACEMENT_BYTES;
        std::size_t after = *bad;
        next_code_point(text, after);
        text.remove_prefix(after);
    }
    out.append(text);
    return out;
}

std::size_t length(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        if (is_ascii(text[pos]))
            ++pos;
        else
            next_code_point(text, pos);
    }
    return count;
}

std::string_view prefix(std::string_view text, std::size_t count)
{
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n)
        next_code_point(text, pos);
    return text.substr(0, pos);
}

std::string_view cut_bytes(std::string_view text, std::size_t max_bytes)
{
    if (text.size() <= max_bytes)
        return text;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        next_code_point(text, next);
        if (next > max_bytes)
            break;
        pos = next;
    }
    return text.substr(0, pos);
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_white_space(decode(text, next)))
            break;
        begin = next;
    }
    // An ASCII byte is a character of its own whatever comes before it, so
    // text that ends in one needs no reading from the start.
    std::size_t last = text.size();
    while (last > begin && is_ascii(text[last - 1]) && is_white_space(static_cast<unsigned char>(text[last - 1])))
        --last;
    if (last > begin && is_ascii(text[last - 1]))
        return text.substr(begin, last - begin);
    // The end of the last character that is not white space; reading forwards
    // keeps the characters as decode() cuts them, whatever bytes precede the end.
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();)
        if (!is_white_space(decode(text, pos)))
            end = pos;
    return text.substr(begin, end - begin);
}

void trim_white_space_in_place(std::string& text)
{
    auto kept = trim_white_space(text);
    auto begin = static_cast<std::size_t>(kept.data() - text.data());
    text.resize(begin + kept.size());
    text.erase(0, begin);
}

}
