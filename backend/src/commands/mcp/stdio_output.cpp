#include "commands/mcp/stdio_output.h"

#include "platform/utf8.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kesmor::mcp {
namespace {

// The lines of the text without their endings ("\n" or "\r\n"); a last line
// without an ending counts too.
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        auto line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (line.ends_with('\r') && end != std::string_view::npos)
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    return lines;
}

void redact(std::string& text, std::map<std::string, std::string> const& secrets)
{
    // Longest first, so a value that holds a shorter one is hidden whole.
    std::vector<std::string_view> values;
    for (auto const& [name, value] : secrets)
        if (!value.empty())
            values.push_back(value);
    std::sort(values.begin(), values.end(), [](auto a, auto b) { return a.size() > b.size(); });
    constexpr std::string_view MARK = "[REDACTED]";
    for (auto value : values)
        for (auto at = text.find(value); at != std::string::npos; at = text.find(value, at + MARK.size()))
            text.replace(at, value.size(), MARK);
}

}

std::string output_text(std::string bytes)
{
    // The usual answer, valid lines that each end in a line feed, is kept as
    // it is (an answer may be many megabytes: it is not copied).
    if ((bytes.empty() || bytes.back() == '\n') && bytes.find("\r\n") == std::string::npos && utf8::is_valid(bytes))
        return bytes;
    auto text = utf8::replace_invalid(bytes);
    std::string out;
    out.reserve(text.size() + 1);
    for (auto line : lines_of(text)) {
        out.append(line);
        out.push_back('\n');
    }
    return out;
}

std::string error_stream_text(std::string_view bytes, std::map<std::string, std::string> const& secrets, std::size_t max_bytes)
{
    // What is kept depends on no byte past the limit and the longest value,
    // which a redaction at the limit may still reach.
    std::size_t longest = 0;
    for (auto const& [name, value] : secrets)
        longest = std::max(longest, value.size());
    auto text = utf8::replace_invalid(bytes.substr(0, max_bytes + longest + 1));
    std::string joined;
    joined.reserve(text.size());
    bool first = true;
    for (auto line : lines_of(text)) {
        if (!std::exchange(first, false))
            joined.push_back('\n');
        joined.append(line);
    }
    redact(joined, secrets);
    return std::string(utf8::cut_bytes(joined, max_bytes));
}

}
