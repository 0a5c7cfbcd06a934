/*
 * Sends one chat request and hands the answer back as JSON text. The caller's JSON strings are
 * parsed before a request is built, so malformed input fails without touching the network.
 * send_request then yields either a failure, split by stage into two messages, or a response,
 * whose status decides between an error text and the parsed answer.
 */
#include "commands/web/anthropic_chat.h"

#include "commands/web/body_text.h"
#include "commands/web/http_client.h"
#include "commands/web/json_text.h"
#include "platform/console.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kesmor::web {
namespace {

constexpr char const* CHAT_TAG = "ANTHROPIC";
constexpr char const* CHAT_USER_AGENT = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36";
constexpr char const* API_VERSION = "2023-06-01";
constexpr std::int32_t DEFAULT_MAX_TOKENS = 4096;

}

Result<nlohmann::json> anthropic_chat(AnthropicChatArgs const& args, WebContext const& context)
{
    console::out_line(CHAT_TAG, fmt::format("Chat request to {}", args.model));
    console::out_line(CHAT_TAG, fmt::format("API key length: {}", args.api_key.size()));

    auto messages = parse_json(args.messages_json);
    if (!messages.ok())
        return Error { "Invalid messages JSON: " + messages.error().message };

    nlohmann::json body = nlohmann::json::object();
    // An empty text or exactly "[]" leaves the tools key out of the body; any other text must
    // parse.
    if (!args.tools_json.empty() && args.tools_json != "[]") {
        auto tools = parse_json(args.tools_json);
        if (!tools.ok())
            return Error { "Invalid tools JSON: " + tools.error().message };
        body["tools"] = std::move(tools.value());
    }
    body["model"] = args.model;
    body["messages"] = std::move(messages.value());
    // An unset limit becomes 4096, while a given value, even 0, is sent as it stands.
    body["max_tokens"] = args.max_tokens.value_or(DEFAULT_MAX_TOKENS);
    if (args.system && !args.system->empty())
        body["system"] = *args.system;

    HttpRequest request;
    request.url = context.anthropic_origin + "/v1/messages";
    request.post_body = compact_json(body);
    request.headers = {
        "Content-Type: application/json",
        "x-api-key: " + args.api_key,
        std::string("anthropic-version: ") + API_VERSION,
    };
    request.user_agent = CHAT_USER_AGENT;
    request.timeout = context.anthropic_timeout;
    // A 3xx status therefore comes back as the response and ends below as "API error", because it
    // lies outside 200 to 299.
    request.redirects = Redirects::Refuse;

    auto outcome = send_request(request);
    if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
        if (failure->stage == HttpFailure::Stage::Setup)
            return Error { "Failed to create client: " + failure->message };
        return Error { "Request failed: " + failure->message };
    }
    auto& response = std::get<HttpResponse>(outcome);

    if (response.status < 200 || response.status > 299) {
        // Decoding by the declared character set keeps the error text valid UTF-8 for the console
        // and the caller.
        std::string text = body_text(response.body, response.content_type);
        console::out_line(CHAT_TAG, "Error response: " + text);
        if (response.status == 429)
            return Error { "RATE_LIMIT_EXCEEDED: " + text };
        return Error { "API error: " + text };
    }

    auto answer = parse_json(response.body);
    if (!answer.ok())
        return Error { "Failed to parse response: " + answer.error().message };
    // The result is a JSON string that holds JSON, not an object. Parsing and dumping again drops
    // whitespace and sorts the keys: {"b": 1, "a": 2} becomes the text {"a":2,"b":1}.
    return nlohmann::json(compact_json(answer.value()));
}

}
