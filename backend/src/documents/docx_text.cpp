#include "documents/docx_text.h"

#include "documents/text_bound.h"
#include "documents/xml_reader.h"
#include "documents/zip_archive.h"
#include "platform/utf8.h"

#include <fmt/format.h>

#include <algorithm>

namespace kesmor::documents {
namespace {

constexpr ZipErrorTexts DOCX_ERRORS {
    .file = "Failed to open file: ",
    .archive = "Failed to open DOCX archive: ",
    .entry = "Failed to read archive entry: ",
    .data = "Failed to read XML entry: ",
};

// The body, and every header and footer part.
bool is_text_part(std::string_view name)
{
    return name == "word/document.xml" || name.starts_with("word/header") || name.starts_with("word/footer");
}

// What the paragraphs of the parts add up to; the parts are read one after
// another into the same text, each paragraph a piece of the bound's text.
class ParagraphText {
public:
    explicit ParagraphText(std::size_t max_characters)
        : m_bound(m_text, max_characters)
    {
    }

    void start_paragraph()
    {
        if (!m_text.empty() && m_text.back() != '\n')
            m_text += '\n';
    }
    // False once the text is full: nothing more is taken.
    bool end_paragraph()
    {
        m_text += '\n';
        return m_bound.piece_ended(m_text);
    }
    bool add(std::string_view text)
    {
        m_text += text;
        return m_bound.piece_growing(m_text);
    }
    bool full() const { return m_bound.full(); }

    std::string finish() &&
    {
        utf8::trim_white_space_in_place(m_text);
        if (m_bound.full())
            m_text += cut_note(m_bound, fmt::format("paragraph {}", std::max<std::size_t>(m_bound.pieces(), 1)));
        return std::move(m_text);
    }

    bool in_text = false;

private:
    std::string m_text;
    TextBound m_bound;
};

// One part, parsed on its own: each part is a document of its own, which
// glued to the next would not be well-formed.
Result<void> read_part(ZipArchive& zip, ParagraphText& out)
{
    auto reader = XmlReader::create([&zip](char* buffer, std::size_t size) { return zip.read(buffer, size); });
    if (!reader)
        return Error { fmt::format("{}{}", DOCX_ERRORS.data, reader.error().message) };
    for (;;) {
        auto node = reader->next();
        if (!node) {
            if (reader->source_failed())
                return node.release_error();  // already carries its text
            return Error { fmt::format("XML parse error: {}", node.error().message) };
        }
        switch (node.value()) {
        case XmlReader::Node::End:
            return {};
        case XmlReader::Node::StartElement:
            if (reader->name() == "w:t")
                out.in_text = true;
            else if (reader->name() == "w:p")
                out.start_paragraph();
            break;
        case XmlReader::Node::EndElement:
            if (reader->name() == "w:t")
                out.in_text = false;
            else if (reader->name() == "w:p" && !out.end_paragraph())
                return {};
            break;
        case XmlReader::Node::Text:
        case XmlReader::Node::Whitespace:
            if (out.in_text && !out.add(reader->value()))
                return {};
            break;
        // An empty paragraph or run written <w:p/> adds nothing; character
        // data sections, comments and entity references are not text.
        case XmlReader::Node::EmptyElement:
        case XmlReader::Node::CData:
        case XmlReader::Node::Other:
            break;
        }
    }
}

}

Result<std::string> extract_docx_text(std::filesystem::path const& path, std::size_t max_characters)
{
    auto zip = KESMOR_TRY(ZipArchive::open(path, DOCX_ERRORS));
    ParagraphText out(max_characters);
    bool found = false;
    while (!out.full()) {
        auto name = KESMOR_TRY(zip.next_entry());
        if (!name)
            break;
        if (!is_text_part(*name))
            continue;
        found = true;
        KESMOR_TRY(read_part(zip, out));
    }
    if (!found)
        return Error { "Invalid DOCX: word/document.xml not found" };
    return std::move(out).finish();
}

}
