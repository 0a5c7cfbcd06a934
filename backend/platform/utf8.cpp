#include "platform/utf8.h"

#include <cstdint>

namespace kesmor::utf8 {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct Range {
    std::uint8_t low;
    std::uint8_t high;
};

// The number of bytes of the sequence a lead byte opens (0 for a byte that
// cannot open one) and the range its second byte must fall in; the second byte
// carries the limits against overlong forms, surrogates and values above
// U+10FFFF. Every later byte is a plain continuation byte.
struct Lead {
    int length;
    Range second;
};

Lead lead(std::uint8_t byte)
{
    constexpr Range ANY { 0x80, 0xBF };
    if (byte >= 0xC2 && byte <= 0xDF)
        return { 2, ANY };
    if (byte == 0xE0)
        return { 3, { 0xA0, 0xBF } };
    if (byte == 0xED)
        return { 3, { 0x80, 0x9F } };
    if (byte >= 0xE1 && byte <= 0xEF)
        return { 3, ANY };
    if (byte == 0xF0)
        return { 4, { 0x90, 0xBF } };
    if (byte >= 0xF1 && byte <= 0xF3)
        return { 4, ANY };
    if (byte == 0xF4)
        return { 4, { 0x80, 0x8F } };
    return { 0, ANY };
}

}

std::string replace_invalid(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte));
            ++i;
            continue;
        }
        auto sequence = lead(byte);
        if (sequence.length == 0) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        // Count the bytes that still fit the sequence; a shortfall replaces the
        // fitting prefix as one unit and goes on at the byte that broke it.
        int fitting = 1;
        while (fitting < sequence.length && i + fitting < text.size()) {
            auto next = static_cast<std::uint8_t>(text[i + fitting]);
            Range range = fitting == 1 ? sequence.second : Range { 0x80, 0xBF };
            if (next < range.low || next > range.high)
                break;
            ++fitting;
        }
        if (fitting == sequence.length)
            out.append(text.substr(i, fitting));
        else
            out += REPLACEMENT;
        i += fitting;
    }
    return out;
}

}
