#include "documents/pdf_text.h"

#include "documents/text_bound.h"
#include "platform/file_descriptor.h"
#include "platform/utf8.h"
#include "platform/whole_file.h"

#include <fmt/format.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>

namespace kesmor::documents {
namespace {

constexpr std::size_t LONG_LINE_BYTES = 80;
constexpr std::string_view PDF_HEADING = "# PDF Content\n\n";

// poppler reports through one process-wide function. Its messages go to the
// extraction under way on the same thread, and are dropped elsewhere, so
// none of them reaches the console.
thread_local std::string* t_poppler_message = nullptr;

void keep_poppler_message(std::string const& message, void*)
{
    if (t_poppler_message)
        *t_poppler_message = message;
}

class PopplerMessages {
public:
    PopplerMessages()
    {
        static std::once_flag installed;
        std::call_once(installed, [] { poppler::set_debug_error_function(keep_poppler_message, nullptr); });
        t_poppler_message = &m_last;
    }
    ~PopplerMessages() { t_poppler_message = nullptr; }
    PopplerMessages(PopplerMessages const&) = delete;
    PopplerMessages& operator=(PopplerMessages const&) = delete;

    std::string const& last() const { return m_last; }

private:
    std::string m_last;
};

bool is_ascii_punctuation(char32_t c)
{
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

bool qualifies_for_heading(char32_t c)
{
    return u_isUUppercase(static_cast<UChar32>(c)) || utf8::is_white_space(c) || is_ascii_punctuation(c);
}

// The lines of text in the layout of pdf_text_markdown, without its heading.
void append_markdown_lines(std::string& out, std::string_view text)
{
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = utf8::trim_white_space(line);
        if (line.empty())
            out += '\n';
        else if (line.size() < LONG_LINE_BYTES && is_heading_line(line))
            out.append("## ").append(line).append("\n\n");
        else
            out.append(line).append("\n");
    }
}

std::string page_text(poppler::page const& page)
{
    auto bytes = page.text().to_utf8();
    return std::string(bytes.begin(), bytes.end());
}

}

bool is_heading_line(std::string_view line)
{
    if (line.ends_with(':'))
        return true;
    for (std::size_t pos = 0; pos < line.size();)
        if (!qualifies_for_heading(utf8::decode(line, pos)))
            return false;
    return true;
}

std::string pdf_text_markdown(std::string_view text)
{
    std::string out(PDF_HEADING);
    append_markdown_lines(out, text);
    utf8::trim_white_space_in_place(out);
    return out;
}

Result<std::string> extract_pdf_markdown(std::filesystem::path const& path, std::size_t max_characters)
{
    auto read_failed = [](std::string_view reason) { return Error { fmt::format("Failed to read file: {}", reason) }; };
    platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info { };
    if (!file || ::fstat(file.get(), &info) != 0)
        return read_failed(platform::system_error_text(errno));

    PopplerMessages messages;
    auto failed = [&](std::string_view fallback) {
        return Error { fmt::format("Failed to extract PDF text: {}", messages.last().empty() ? fallback : messages.last()) };
    };
    // A regular file stays on disk, and poppler reads of it only what the
    // pages it is asked for need: a long document is not read whole to be
    // cut after its first pages. Anything else (a pipe) is read whole first.
    std::string bytes;
    std::unique_ptr<poppler::document> document;
    if (S_ISREG(info.st_mode)) {
        if (static_cast<std::uint64_t>(info.st_size) > MAX_PDF_BYTES)
            return read_failed(fmt::format("the file is larger than {} bytes", MAX_PDF_BYTES));
        document.reset(poppler::document::load_from_file(path.string()));
    } else {
        auto read = platform::read_whole_file(path, MAX_PDF_BYTES);
        if (!read)
            return read_failed(read.error().message);
        bytes = std::move(read).value();
        document.reset(poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    }
    if (!document)
        return failed("the file is not a readable PDF");
    if (document->is_locked())
        return Error { "Failed to extract PDF text: the document is locked with a password" };

    // Page by page, so that a long document is read only as far as the
    // bound. Each page ends with a line break, as if the pages were one text
    // joined by line breaks.
    std::string out(PDF_HEADING);
    TextBound bound(out, max_characters);
    int pages = document->pages();
    for (int index = 0; index < pages; ++index) {
        std::string text;
        if (std::unique_ptr<poppler::page> page(document->create_page(index)); page)
            text = page_text(*page);
        text += '\n';
        append_markdown_lines(out, utf8::replace_invalid(text));
        if (!bound.piece_ended(out)) {
            utf8::trim_white_space_in_place(out);
            return out + cut_note(bound, fmt::format("page {} of {}", std::max<std::size_t>(bound.pieces(), 1), pages));
        }
    }
    utf8::trim_white_space_in_place(out);
    return out;
}

}
