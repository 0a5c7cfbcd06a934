/*
 * Writes a policy as one line of text, with its directives in stored order and separated by
 * semicolons. Extra script sources, such as a page's hashes, follow the configured ones in
 * script-src.
 */
#include "host/content_security_policy.h"

namespace kesmor::host {
namespace {

void append_directive(std::string& out, std::string_view name, std::vector<std::string> const& sources,
    std::span<std::string_view const> extra)
{
    if (!out.empty())
        out += "; ";
    out += name;
    for (auto const& source : sources) {
        out += ' ';
        out += source;
    }
    for (auto source : extra) {
        out += ' ';
        out += source;
    }
}

}

ContentSecurityPolicy::ContentSecurityPolicy(std::vector<Directive> directives)
    : m_directives(std::move(directives))
{
}

std::string ContentSecurityPolicy::text() const
{
    return text_with_script_sources({});
}

std::string ContentSecurityPolicy::text_with_script_sources(std::span<std::string_view const> extra) const
{
    std::string out;
    bool placed = false;
    for (auto const& directive : m_directives) {
        bool scripts = directive.name == "script-src";
        append_directive(out, directive.name, directive.sources, scripts ? extra : std::span<std::string_view const> {});
        placed = placed || scripts;
    }
    // Without a script-src directive the extra sources get one at the end: "img-src a" with extra
    // "b" becomes "img-src a; script-src b". With no extras, nothing is added.
    if (!placed && !extra.empty())
        append_directive(out, "script-src", {}, extra);
    return out;
}

}
