#pragma once

#include "commands/web/web_context.h"
#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kesmor::web {

struct AnthropicChatArgs {
    std::string api_key;
    std::string model;
    // JSON text of the messages in the Messages API form.
    std::string messages_json;
    // JSON text of the tools (name, description, input_schema), or "[]".
    std::string tools_json;
    std::optional<std::int32_t> max_tokens;
    // The system prompt; sent when present and not empty.
    std::optional<std::string> system;
};

// `anthropic_chat`: one request to the Messages API; resolves with the
// provider's answer as compact JSON text. Rejects with "Invalid messages
// JSON: …", "Invalid tools JSON: …", "Failed to create client: …",
// "Request failed: …", "RATE_LIMIT_EXCEEDED: <body>" (status 429),
// "API error: <body>" (any other failure status) or "Failed to parse
// response: …". The key is sent only to the configured origin (no redirect is
// followed) and never written to a console line. Any thread.
Result<nlohmann::json> anthropic_chat(AnthropicChatArgs const& args, WebContext const& context);

}
