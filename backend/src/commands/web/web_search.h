#pragma once

#include "commands/web/web_context.h"
#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace kesmor::web {

struct WebSearchArgs {
    std::string query;
    std::uint32_t num_results;
};

// `web_search`: asks the metasearch instance's JSON API and resolves with the
// JSON text of a list of results (title, url, snippet, source), "[]" when the
// search found nothing usable. Rejects with "Failed to create client: …",
// "Failed to fetch: …" (transport), "Search returned status <code> <reason>"
// or "Failed to parse JSON: …", so a failed search is never mistaken for an
// empty one. Any thread.
Result<nlohmann::json> web_search(WebSearchArgs const& args, WebContext const& context);

// Percent-encodes every byte of text but ASCII letters, digits and "-._~".
std::string percent_encode(std::string_view text);

}
