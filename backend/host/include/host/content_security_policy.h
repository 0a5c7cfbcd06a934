#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesmor::host {

// A content security policy: directives in order, each with its sources.
class ContentSecurityPolicy {
public:
    struct Directive {
        std::string name;
        std::vector<std::string> sources;
    };

    ContentSecurityPolicy() = default;
    explicit ContentSecurityPolicy(std::vector<Directive> directives);

    std::vector<Directive> const& directives() const { return m_directives; }

    // "name source source; name source", directives in order.
    std::string text() const;

    // The policy with `extra` appended to the sources of script-src (a
    // script-src directive is added at the end when the policy has none).
    std::string text_with_script_sources(std::span<std::string_view const> extra) const;

private:
    std::vector<Directive> m_directives;
};

}
