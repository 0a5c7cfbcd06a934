/*
 * Parses HTML into a libxml2 tree and flattens that to plain text. walk visits the nodes in
 * document order and passes their text and line edges to one TextWriter. The writer alone decides
 * which blanks and line breaks reach the result, so spacing comes out right across element
 * borders.
 */
#include "html_text.h"

#include "platform/utf8.h"

#include <libxml/HTMLparser.h>

#include <array>
#include <climits>
#include <memory>
#include <mutex>

namespace kesmor::platform {
namespace {

constexpr int PARSE_OPTIONS
    = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_COMPACT;

// Deeper elements are read as if they were not there: a walk one call per
// level must end well before the stack does.
constexpr int MAX_DEPTH = 256;

// The comparison is exact; the HTML parser gives element names in lower case.
constexpr std::array<std::string_view, 4> HIDDEN = { "head", "script", "style", "template" };
constexpr std::array<std::string_view, 24> BLOCKS = { "address", "article", "aside", "blockquote", "dd", "div", "dl",
    "dt", "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "li", "ol", "p", "pre", "section", "table",
    "tr" };

template<std::size_t N>
bool is_one_of(std::string_view name, std::array<std::string_view, N> const& names)
{
    for (auto candidate : names)
        if (candidate == name)
            return true;
    return false;
}

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

class TextWriter {
public:
    // Blanks of any kind become one blank, none at the start of a line.
    void add_text(std::string_view text)
    {
        // decode moves pos past one character, which both advances the loop and marks the bytes to
        // copy.
        for (std::size_t pos = 0; pos < text.size();) {
            auto start = pos;
            if (utf8::is_white_space(utf8::decode(text, pos))) {
                m_blank = true;
                continue;
            }
            if (m_blank && !m_out.empty() && m_out.back() != '\n')
                m_out += ' ';
            m_blank = false;
            m_out.append(text.substr(start, pos - start));
        }
    }

    // <br>: at most one empty line in a row.
    void line_break()
    {
        m_blank = false;
        // "a<br><br><br>b" becomes "a\n\nb": the third break finds the empty line already there.
        if (!m_out.empty() && !m_out.ends_with("\n\n"))
            m_out += '\n';
    }

    // The edge of a block: what follows starts a line.
    void end_line()
    {
        m_blank = false;
        // Nested blocks that open or close together, such as a p in a div, add one line break
        // between them.
        if (!m_out.empty() && !m_out.ends_with('\n'))
            m_out += '\n';
    }

    std::string finish() &&
    {
        utf8::trim_white_space_in_place(m_out);
        return std::move(m_out);
    }

private:
    std::string m_out;
    // A blank seen but not yet written. It carries over from one text node to the next, and a line
    // edge drops it, so no line ends in a collapsed blank.
    bool m_blank = false;
};

void walk(xmlNode* node, TextWriter& out, int depth)
{
    // Siblings are handled by the loop and only children by recursion, so a long flat document
    // costs no stack.
    for (; node; node = node->next) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (node->content)
                out.add_text(reinterpret_cast<char const*>(node->content));
            continue;
        }
        // The root is at depth 0. An element at depth 256 is skipped with all its content, while
        // text directly at that depth is still taken by the branch above.
        if (node->type != XML_ELEMENT_NODE || depth >= MAX_DEPTH)
            continue;
        std::string_view name = node->name ? reinterpret_cast<char const*>(node->name) : "";
        if (is_one_of(name, HIDDEN))
            continue;
        if (name == "br") {
            out.line_break();
            continue;
        }
        bool block = is_one_of(name, BLOCKS);
        if (block)
            out.end_line();
        walk(node->children, out, depth + 1);
        if (block)
            out.end_line();
    }
}

}

std::string html_to_text(std::string_view html)
{
    static std::once_flag initialised;
    // libxml2's global state must be set up once before several threads parse at the same time.
    std::call_once(initialised, [] { xmlInitParser(); });
    // The parser takes the size as an int; a larger input gives empty text instead of a wrapped
    // length.
    if (html.empty() || html.size() > INT_MAX)
        return {};
    std::unique_ptr<xmlDoc, DocFree> doc(
        htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", PARSE_OPTIONS));
    if (!doc)
        return {};
    TextWriter out;
    // A document without a root element gives a null node, which ends the walk at once.
    walk(xmlDocGetRootElement(doc.get()), out, 0);
    return std::move(out).finish();
}

}
