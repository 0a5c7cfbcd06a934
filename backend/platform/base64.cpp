/*
 * Turns bytes into padded base64 text and back. Encoding appends to a caller's string through
 * OpenSSL's block encoder, one piece at a time. Decoding walks groups of four symbols through a
 * lookup table built at compile time, and accepts only the one text that encoding would give for
 * the same bytes: no white space, no missing padding, no stray low bits. On an error the bytes
 * decoded so far are dropped with the return.
 */
#include "platform/base64.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace kesmor::base64 {
namespace {

constexpr int INVALID = -1;
constexpr int PADDING = -2;

// Each of the 256 byte values gets an entry, so decode can index with any unsigned char without a
// range check.
constexpr std::array<int, 256> make_decode_table()
{
    std::array<int, 256> table {};
    table.fill(INVALID);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    table['='] = PADDING;
    return table;
}

constexpr auto DECODE = make_decode_table();

}

void append_encoded(std::string& out, std::string_view bytes)
{
    // Four bytes need (4 + 2) / 3 * 4 = 8 symbols, plus one for the NUL. bytes must not view into
    // out, since the resize may move its storage.
    std::size_t written = out.size();
    // The encoder ends with a NUL, which the resize below drops.
    out.resize(written + (bytes.size() + 2) / 3 * 4 + 1);
    // In whole groups of three bytes, so the pieces join without padding in
    // between and no length overflows the encoder's int.
    constexpr std::size_t CHUNK = 3 * 16 * 1024;
    for (std::size_t at = 0; at < bytes.size(); at += CHUNK) {
        auto piece = bytes.substr(at, std::min(CHUNK, bytes.size() - at));
        // The encoder's return value leaves out its NUL, so the next piece starts on top of it.
        written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
            reinterpret_cast<unsigned char const*>(piece.data()), static_cast<int>(piece.size())));
    }
    out.resize(written);
}

std::string encode(std::string_view bytes)
{
    std::string out;
    append_encoded(out, bytes);
    return out;
}

Result<std::string> decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return Error { fmt::format("invalid length {}, not a multiple of 4", text.size()) };

    // Only the last two symbols are looked at here; a '=' anywhere else, as in "A===", reaches the
    // table and fails as misplaced.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;

    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t group = 0; group < text.size(); group += 4) {
        bool last = group + 4 == text.size();
        std::size_t symbols = last ? 4 - padding : 4;
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < symbols; ++i) {
            auto c = static_cast<unsigned char>(text[group + i]);
            int value = DECODE[c];
            if (value == PADDING)
                return Error { fmt::format("misplaced padding at offset {}", group + i) };
            if (value == INVALID)
                return Error { fmt::format("invalid symbol {} at offset {}", c, group + i) };
            // The first symbol lands in bits 18 to 23, the fourth in bits 0 to 5. "TWE=" gives 19,
            // 22 and 4, so bits is 0x4D6100: the bytes 0x4D and 0x61, "Ma".
            bits |= static_cast<std::uint32_t>(value) << (18 - 6 * i);
        }
        std::size_t bytes = symbols - 1;
        // With padding, the bits of the last symbol below the decoded bytes
        // must be zero, or two texts would decode to the same bytes.
        std::uint32_t unused = bytes == 3 ? 0 : (bytes == 2 ? 0xFFu : 0xFFFFu);
        // "TWF=" would leave 0x40 in the low byte and is refused, although its first two bytes are
        // also "Ma".
        if (bits & unused)
            return Error { fmt::format("invalid last symbol at offset {}", group + symbols - 1) };
        out.push_back(static_cast<char>(bits >> 16));
        if (bytes >= 2)
            out.push_back(static_cast<char>((bits >> 8) & 0xFF));
        if (bytes == 3)
            out.push_back(static_cast<char>(bits & 0xFF));
    }
    return out;
}

}
