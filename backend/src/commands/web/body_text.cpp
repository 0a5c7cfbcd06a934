#include "commands/web/body_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iconv.h>

namespace kesmor::web {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The charset parameter of a content type, lower-cased, or "" when none.
std::string charset_of(std::string_view content_type)
{
    std::string type = lower(content_type);
    auto at = type.find("charset=");
    if (at == std::string::npos)
        return {};
    std::string value = type.substr(at + 8);
    value = value.substr(0, value.find(';'));
    auto not_space_or_quote = [](unsigned char c) { return !std::isspace(c) && c != '"' && c != '\''; };
    value.erase(value.begin(), std::find_if(value.begin(), value.end(), not_space_or_quote));
    value.erase(std::find_if(value.rbegin(), value.rend(), not_space_or_quote).base(), value.end());
    return value;
}

// Length of the valid UTF-8 sequence starting at text[i], or 0.
size_t sequence_length(std::string_view text, size_t i)
{
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

bool convert(std::string_view body, std::string const& charset, std::string& out)
{
    iconv_t converter = iconv_open("UTF-8", charset.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string input(body);
    char* in = input.data();
    size_t in_left = input.size();
    bool ok = true;
    while (in_left > 0) {
        char buffer[4096];
        char* to = buffer;
        size_t to_left = sizeof buffer;
        size_t converted = iconv(converter, &in, &in_left, &to, &to_left);
        out.append(buffer, static_cast<size_t>(to - buffer));
        if (converted == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    iconv_close(converter);
    return ok;
}

}

std::string valid_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t length = sequence_length(text, i);
        if (length == 0) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::string body_text(std::string_view body, std::string_view content_type)
{
    std::string charset = charset_of(content_type);
    if (charset.empty() || charset == "utf-8" || charset == "utf8")
        return valid_utf8(body);
    std::string decoded;
    if (!convert(body, charset, decoded))
        return {};
    return valid_utf8(decoded);
}

}
