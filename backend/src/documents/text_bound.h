#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kesmor::documents {

// The most characters a document reader answers: above the 100,000 that the
// web tier keeps of a document, so that no caller loses text it would have
// kept, and low enough that a huge document is answered at once.
inline constexpr std::size_t MAX_DOCUMENT_CHARACTERS = 120'000;

// Keeps a text that is built from whole pieces (pages, paragraphs, table
// rows) within a bound in characters. The piece that would pass the bound is
// taken back out, unless no piece was kept yet: that one is cut at the bound,
// so the text never stays empty. From then on the text is full and takes
// nothing more. Whatever is added between two calls must be whole
// characters. One text, one thread.
class TextBound {
public:
    // text is the text as it starts (a heading, or nothing); it counts
    // towards the bound but is no piece.
    explicit TextBound(std::string const& text, std::size_t max_characters = MAX_DOCUMENT_CHARACTERS);

    // Call where a piece ends: counts what text gained since the piece before.
    // False, the text put back within the bound, once that passes the bound.
    bool piece_ended(std::string& text);

    // For a piece that is still growing: as piece_ended when what it holds
    // already passes the bound, else true with text left as it is.
    bool piece_growing(std::string& text);

    bool full() const { return m_full; }
    // Whole pieces kept; 0 with full() means the first piece was cut.
    std::size_t pieces() const { return m_pieces; }
    std::size_t max_characters() const { return m_max; }

private:
    // Counts the bytes added since the last count; false when the text has
    // passed the bound.
    bool count(std::string const& text);
    bool cut(std::string& text);

    std::size_t const m_max;
    std::size_t m_characters; // up to m_mark
    std::size_t m_mark; // where the last whole piece ends, in bytes
    std::size_t m_counted; // how far the piece under way is counted, in bytes
    std::size_t m_piece_characters = 0; // from m_mark to m_counted
    std::size_t m_pieces = 0;
    bool m_full = false;
};

// "\n\n[Text cut after {where}: the document holds more than {max}
// characters]", or "cut within {where}" when not even the first piece fit.
// where names the last piece kept (or the one cut): "page 12 of 300".
std::string cut_note(TextBound const& bound, std::string_view where);

}
