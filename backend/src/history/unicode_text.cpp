#include "history/unicode_text.h"

#include <cstdint>

namespace kesmor::history {

namespace {

    bool is_continuation(unsigned char byte)
    {
        return (byte & 0xC0) == 0x80;
    }

    // Decodes the character that starts at text[at] and stores its length in size.
    // A byte that does not start a valid sequence decodes as U+FFFD of length 1.
    char32_t decode(std::string_view text, std::size_t at, std::size_t& size)
    {
        auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0x80 ? 1
            : (lead >> 5) == 0x6         ? 2
            : (lead >> 4) == 0xE         ? 3
            : (lead >> 3) == 0x1E        ? 4
                                         : 0;
        if (length == 0 || at + length > text.size()) {
            size = 1;
            return 0xFFFD;
        }
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) {
            auto byte = static_cast<unsigned char>(text[at + i]);
            if (!is_continuation(byte)) {
                size = 1;
                return 0xFFFD;
            }
            code = (code << 6) | (byte & 0x3F);
        }
        size = length;
        return code;
    }

    bool is_white_space(char32_t c)
    {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
            || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    }

}

std::string_view trim_white_space(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t size = 0;
        if (!is_white_space(decode(text, begin, size)))
            break;
        begin += size;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the lead byte of the last character, at most four bytes.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        std::size_t size = 0;
        char32_t c = decode(text, start, size);
        if (start + size != end) {
            // The bytes before end do not form one character: not white space.
            break;
        }
        if (!is_white_space(c))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view first_characters(std::string_view text, std::size_t count)
{
    std::size_t at = 0;
    for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
        std::size_t size = 0;
        decode(text, at, size);
        at += size;
    }
    return text.substr(0, at);
}

}
