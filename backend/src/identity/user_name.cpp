/*
 * Builds a short user name from a machine name and an id. The machine name is cut at its first dot
 * and walked one code point at a time, and the first eight alphanumeric ones are kept. ASCII is
 * decided by plain comparison, the numerals glibc leaves out by the sorted range table, and
 * everything else by a C.UTF-8 locale that is created once and shared by later calls.
 */
#include "identity/user_name.h"

#include "platform/utf8.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <utility>
#include <wctype.h>

namespace kesmor::identity {
namespace {

// General category No (other numbers: superscripts, fractions, circled and
// other numerals), Unicode 14. glibc's alphanumeric class holds the letters,
// the other alphabetic characters and every decimal digit, but not these.
constexpr std::array<std::pair<char32_t, char32_t>, 71> OTHER_NUMBERS { {
    { 0xB2, 0xB3 },
    { 0xB9, 0xB9 },
    { 0xBC, 0xBE },
    { 0x9F4, 0x9F9 },
    { 0xB72, 0xB77 },
    { 0xBF0, 0xBF2 },
    { 0xC78, 0xC7E },
    { 0xD58, 0xD5E },
    { 0xD70, 0xD78 },
    { 0xF2A, 0xF33 },
    { 0x1369, 0x137C },
    { 0x17F0, 0x17F9 },
    { 0x19DA, 0x19DA },
    { 0x2070, 0x2070 },
    { 0x2074, 0x2079 },
    { 0x2080, 0x2089 },
    { 0x2150, 0x215F },
    { 0x2189, 0x2189 },
    { 0x2460, 0x249B },
    { 0x24EA, 0x24FF },
    { 0x2776, 0x2793 },
    { 0x2CFD, 0x2CFD },
    { 0x3192, 0x3195 },
    { 0x3220, 0x3229 },
    { 0x3248, 0x324F },
    { 0x3251, 0x325F },
    { 0x3280, 0x3289 },
    { 0x32B1, 0x32BF },
    { 0xA830, 0xA835 },
    { 0x10107, 0x10133 },
    { 0x10175, 0x10178 },
    { 0x1018A, 0x1018B },
    { 0x102E1, 0x102FB },
    { 0x10320, 0x10323 },
    { 0x10858, 0x1085F },
    { 0x10879, 0x1087F },
    { 0x108A7, 0x108AF },
    { 0x108FB, 0x108FF },
    { 0x10916, 0x1091B },
    { 0x109BC, 0x109BD },
    { 0x109C0, 0x109CF },
    { 0x109D2, 0x109FF },
    { 0x10A40, 0x10A48 },
    { 0x10A7D, 0x10A7E },
    { 0x10A9D, 0x10A9F },
    { 0x10AEB, 0x10AEF },
    { 0x10B58, 0x10B5F },
    { 0x10B78, 0x10B7F },
    { 0x10BA9, 0x10BAF },
    { 0x10CFA, 0x10CFF },
    { 0x10E60, 0x10E7E },
    { 0x10F1D, 0x10F26 },
    { 0x10F51, 0x10F54 },
    { 0x10FC5, 0x10FCB },
    { 0x11052, 0x11065 },
    { 0x111E1, 0x111F4 },
    { 0x1173A, 0x1173B },
    { 0x118EA, 0x118F2 },
    { 0x11C5A, 0x11C6C },
    { 0x11FC0, 0x11FD4 },
    { 0x16B5B, 0x16B61 },
    { 0x16E80, 0x16E96 },
    { 0x1D2E0, 0x1D2F3 },
    { 0x1D360, 0x1D378 },
    { 0x1E8C7, 0x1E8CF },
    { 0x1EC71, 0x1ECAB },
    { 0x1ECAD, 0x1ECAF },
    { 0x1ECB1, 0x1ECB4 },
    { 0x1ED01, 0x1ED2D },
    { 0x1ED2F, 0x1ED3D },
    { 0x1F100, 0x1F10C },
} };

bool is_other_number(char32_t c)
{
    // Finds the first range that starts after c, so only the range before it can hold c. This
    // needs the table sorted and without overlaps. For 0xBD that next range starts at 0x9F4, and
    // the one before, 0xBC to 0xBE, holds it; for 0xBA the one before ends at 0xB9, so the answer
    // is no.
    auto after = std::upper_bound(OTHER_NUMBERS.begin(), OTHER_NUMBERS.end(), c,
        [](char32_t value, auto const& range) { return value < range.first; });
    // Below 0xB2 no range comes before, and std::prev of the beginning would be undefined.
    return after != OTHER_NUMBERS.begin() && c <= std::prev(after)->second;
}

// The Unicode character classes of glibc, whatever locale the process runs
// in. Null when the C.UTF-8 locale is missing; then only ASCII letters and
// digits and the table above count.
locale_t unicode_ctype()
{
    // Created on the first call and kept for the life of the process, so it is never freed.
    static locale_t const locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

bool is_alphanumeric(char32_t c)
{
    if (c < 0x80)
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (is_other_number(c))
        return true;
    locale_t locale = unicode_ctype();
    return locale && iswalnum_l(static_cast<wint_t>(c), locale);
}

}

std::string keep_alphanumeric(std::string_view text, std::size_t limit)
{
    std::string out;
    std::size_t kept = 0;
    std::size_t pos = 0;
    while (pos < text.size() && kept < limit) {
        std::size_t start = pos;
        // The call moves pos past what it read; the loop relies on that to get beyond ill-formed
        // bytes too.
        auto c = utf8::next_code_point(text, pos);
        if (c && is_alphanumeric(*c)) {
            out.append(text.substr(start, pos - start));
            ++kept;
        }
    }
    return out;
}

std::string make_user_name(std::string_view machine_name, std::string_view id)
{
    // Without a dot, find gives npos and substr keeps the whole name. "my-pc.local" with id
    // "a1b2c3" becomes "mypc" plus "a1b2"; a name that starts with a dot leaves only the id's
    // part.
    auto host = machine_name.substr(0, machine_name.find('.'));
    std::string name = keep_alphanumeric(host, 8);
    name.append(utf8::prefix(id, 4));
    return name;
}

}
