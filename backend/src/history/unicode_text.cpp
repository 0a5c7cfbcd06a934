/*
 * Cuts a text after a number of characters without splitting a complete sequence. first_characters
 * walks from the start, and character_size tells it how far each step goes. The result is a view
 * into the caller's bytes and lives no longer than they do.
 */
#include "history/unicode_text.h"

namespace kesmor::history {

namespace {

    bool is_continuation(unsigned char byte)
    {
        return (byte & 0xC0) == 0x80;
    }

    // The bytes of the character that starts at text[at].
    std::size_t character_size(std::string_view text, std::size_t at)
    {
        auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0x80 ? 1
            : (lead >> 5) == 0x6         ? 2
            : (lead >> 4) == 0xE         ? 3
            : (lead >> 3) == 0x1E        ? 4
                                         : 0;
        // Tested before the loop, which therefore stays inside the text. A final E2 82 announces
        // three bytes but has two, so it counts as two characters.
        if (length == 0 || at + length > text.size())
            return 1;
        for (std::size_t i = 1; i < length; ++i)
            if (!is_continuation(static_cast<unsigned char>(text[at + i])))
                return 1;
        return length;
    }

}

std::string_view first_characters(std::string_view text, std::size_t count)
{
    std::size_t at = 0;
    for (std::size_t taken = 0; taken < count && at < text.size(); ++taken)
        at += character_size(text, at);
    return text.substr(0, at);
}

}
