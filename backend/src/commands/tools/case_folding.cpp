/*
 * Compares text without regard to letter case by decoding UTF-8 into code points, folding each one
 * to exactly one other, and searching the folded sequences.
 */
#include "commands/tools/case_folding.h"

#include "platform/utf8.h"

#include <algorithm>
#include <locale.h>
#include <wctype.h>

namespace kesmor::tools {
namespace {

// The C library's Unicode case tables, from its built-in UTF-8 locale; null
// where that locale is missing.
locale_t unicode_ctype()
{
    // Created once on first use and kept for the life of the process; a null from a failed call is
    // kept too, not retried.
    static locale_t const locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

}

char32_t fold_case(char32_t c)
{
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    if (auto locale = unicode_ctype())
        return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), locale));
    return c;
}

void decode_folded(std::string_view text, std::vector<char32_t>& out)
{
    out.clear();
    // decode moves pos forward itself, which is why the loop has no increment.
    for (std::size_t pos = 0; pos < text.size();)
        out.push_back(fold_case(utf8::decode(text, pos)));
}

bool contains_ignore_case(std::string_view text, std::string_view term)
{
    std::vector<char32_t> folded_text, folded_term;
    decode_folded(text, folded_text);
    decode_folded(term, folded_term);
    return std::search(folded_text.begin(), folded_text.end(), folded_term.begin(), folded_term.end())
        != folded_text.end();
}

}
