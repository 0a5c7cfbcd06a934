/*
 * Turns raw response bytes into UTF-8 text. The character set is cut out of the content type,
 * iconv converts the body unless it is UTF-8 already, and both paths end in utf8::replace_invalid.
 */
#include "commands/web/body_text.h"

#include "platform/utf8.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iconv.h>

namespace kesmor::web {
namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The charset parameter of a content type, lower-cased, or "" when none.
std::string charset_of(std::string_view content_type)
{
    // For Text/HTML; Charset="ISO-8859-1"; x=1 the steps give "iso-8859-1"; x=1, then "iso-8859-1"
    // with its quotes, then the bare name.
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

bool convert(std::string_view body, std::string const& charset, std::string& out)
{
    iconv_t converter = iconv_open("UTF-8", charset.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;
    // iconv takes a pointer to mutable input and advances it, so it works on a copy.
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
        // E2BIG only means the 4096-byte buffer is full: its bytes are already appended, and the
        // next round resumes where the input pointer stopped.
        if (converted == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    iconv_close(converter);
    return ok;
}

}

std::string body_text(std::string_view body, std::string_view content_type)
{
    std::string charset = charset_of(content_type);
    // UTF-8 skips iconv, which would fail the whole text on one bad byte instead of replacing it.
    if (charset.empty() || charset == "utf-8" || charset == "utf8")
        return utf8::replace_invalid(body);
    std::string decoded;
    if (!convert(body, charset, decoded))
        return {};
    return utf8::replace_invalid(decoded);
}

}
