/*
 * Holds a growing text to a character limit by remembering where the last whole piece ended and
 * counting just what came after. piece_ended() moves that mark forward, piece_growing() leaves it
 * in place, and both hand a text past the limit to cut(), which shortens it to the mark.
 */
#include "documents/text_bound.h"

#include "platform/utf8.h"

#include <fmt/format.h>

namespace kesmor::documents {

TextBound::TextBound(std::string const& text, std::size_t max_characters)
    : m_max(max_characters)
    , m_characters(utf8::length(text))
    , m_mark(text.size())
    , m_counted(text.size())
{
}

bool TextBound::piece_ended(std::string& text)
{
    if (m_full || !count(text))
        return cut(text);
    m_characters += m_piece_characters;
    m_piece_characters = 0;
    m_mark = m_counted;
    ++m_pieces;
    return true;
}

bool TextBound::piece_growing(std::string& text)
{
    if (m_full)
        return cut(text);
    // A character takes at least one byte: while the bytes not counted yet
    // could not pass the bound, they need no counting.
    if (m_characters + m_piece_characters + (text.size() - m_counted) <= m_max)
        return true;
    return count(text) || cut(text);
}

bool TextBound::count(std::string const& text)
{
    // Starts at m_counted, so a piece checked many times while it grows has each byte counted
    // once.
    m_piece_characters += utf8::length(std::string_view(text).substr(m_counted));
    m_counted = text.size();
    return m_characters + m_piece_characters <= m_max;
}

bool TextBound::cut(std::string& text)
{
    // With a limit of 10 and a heading of 4 characters, a first piece of 9 keeps its first 6. A
    // later piece is dropped whole instead.
    if (m_pieces == 0 && !m_full) {
        auto kept = utf8::prefix(std::string_view(text).substr(m_mark), m_max - m_characters);
        m_mark += kept.size();
        m_characters = m_max;
    }
    text.resize(m_mark);
    m_counted = m_mark;
    m_piece_characters = 0;
    m_full = true;
    return false;
}

std::string cut_note(TextBound const& bound, std::string_view where)
{
    return fmt::format("\n\n[Text cut {} {}: the document holds more than {} characters]",
        bound.pieces() == 0 ? "within" : "after", where, bound.max_characters());
}

}
