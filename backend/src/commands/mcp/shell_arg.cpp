/*
 * Rewrites arguments through a fixed chain of substring replacements, each working on the result
 * of the one before.
 */
#include "commands/mcp/shell_arg.h"

namespace kesmor::mcp {
namespace {

// Copies the text between matches and resumes after each match, so inserted text is not searched
// again. The searched text must not be empty, or the loop would not advance.
std::string replaced(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (auto found = text.find(from); found != std::string_view::npos; found = text.find(from, at)) {
        out.append(text.substr(at, found - at));
        out.append(to);
        at = found + from.size();
    }
    out.append(text.substr(at));
    return out;
}

}

// For example, a"b;c first becomes a\"b;c and then a\"bc.
std::string sanitize_shell_arg(std::string_view arg)
{
    auto text = replaced(arg, "'", "'\\''");
    text = replaced(text, "\"", "\\\"");
    text = replaced(text, "`", "");
    text = replaced(text, "$(", "");
    text = replaced(text, ";", "");
    text = replaced(text, "|", "");
    text = replaced(text, "\n", " ");
    return replaced(text, "\r", " ");
}

std::vector<std::string> sanitize_shell_args(std::vector<std::string> const& args)
{
    std::vector<std::string> cleaned;
    cleaned.reserve(args.size());
    for (auto const& arg : args)
        cleaned.push_back(sanitize_shell_arg(arg));
    return cleaned;
}

}
