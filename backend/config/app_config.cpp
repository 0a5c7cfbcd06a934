/*
 * Turns version text into its parts by consuming one string_view from the front: three dotted
 * numbers, then an optional pre-release, then optional build metadata. Each step removes what it
 * accepted, so any text left at the end makes the whole input invalid.
 */
#include "app_config.h"

#include <charconv>

namespace kesmor::config {
namespace {

// A number without sign or leading zero (except "0" itself).
std::optional<int> read_number(std::string_view& text)
{
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0 || (digits > 1 && text[0] == '0'))
        return std::nullopt;
    int value = 0;
    // from_chars reports a number beyond the range of int, such as 2147483648, as an error, so it
    // is refused rather than wrapped.
    auto [end, error] = std::from_chars(text.data(), text.data() + digits, value);
    if (error != std::errc())
        return std::nullopt;
    text.remove_prefix(digits);
    return value;
}

bool identifiers_valid(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'))
            return false;
    // Dots separate identifiers, so a leading, trailing or doubled dot would leave an empty one.
    return text.front() != '.' && text.back() != '.' && text.find("..") == std::string_view::npos;
}

}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text)
{
    SemanticVersion version;
    int* parts[] = { &version.major, &version.minor, &version.patch };
    for (size_t i = 0; i < 3; ++i) {
        auto number = read_number(text);
        if (!number)
            return std::nullopt;
        *parts[i] = *number;
        if (i < 2) {
            if (text.empty() || text.front() != '.')
                return std::nullopt;
            text.remove_prefix(1);
        }
    }
    if (!text.empty() && text.front() == '-') {
        auto end = text.find('+');
        // The count stops before the '+', less one for the skipped '-': in "-rc.1+5" the '+' is at
        // index 5, which gives four characters, "rc.1".
        version.pre_release = std::string(text.substr(1, end == std::string_view::npos ? end : end - 1));
        if (!identifiers_valid(version.pre_release))
            return std::nullopt;
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    if (!text.empty() && text.front() == '+') {
        version.build = std::string(text.substr(1));
        if (!identifiers_valid(version.build))
            return std::nullopt;
        text = {};
    }
    if (!text.empty())
        return std::nullopt;
    return version;
}

}
