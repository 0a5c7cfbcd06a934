/*
 * Runs a metasearch query over HTTP and reduces the answer to a short list of plain fields.
 * web_search encodes the query into the address, sends it, and checks transport, status, JSON and
 * shape in that order, each with its own rejection. Entries that pass the filters are copied with
 * text_field and returned as JSON text. Failures after set-up go through failed, which logs and
 * builds the error in one step.
 */
#include "commands/web/web_search.h"

#include "commands/web/http_client.h"
#include "commands/web/json_text.h"
#include "commands/web/status_reason.h"
#include "platform/console.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kesmor::web {
namespace {

constexpr char const* TAG = "WEB_SEARCH";
constexpr char const* USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                   "Chrome/124.0.0.0 Safari/537.36";

// A missing key, or a value that is not a string such as null or a number, gives the empty text
// instead of an exception.
std::string text_field(nlohmann::json const& entry, char const* key)
{
    auto found = entry.find(key);
    return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The match is case-sensitive. A missing url arrives here as the empty text and is refused as
// well.
bool is_web_address(std::string const& url)
{
    return url.starts_with("http://") || url.starts_with("https://");
}

// Logs a failed search the way an empty one is logged, and rejects with the
// failure's own text.
Error failed(std::string const& line, std::string rejection)
{
    console::out_line(TAG, line);
    console::out_line(TAG, "No results");
    return Error { std::move(rejection) };
}

Error failed(std::string const& line)
{
    return failed(line, line);
}

}

std::string percent_encode(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        // char may be signed; without the cast a byte such as 0xC3 would be negative and give a
        // wrong index into HEX.
        auto byte = static_cast<unsigned char>(c);
        bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved) {
            out.push_back(c);
            continue;
        }
        out.push_back('%');
        // High half first: the byte 0xC3 gives 12 and 3, so "%C3", and a space (0x20) gives "%20".
        out.push_back(HEX[byte >> 4]);
        out.push_back(HEX[byte & 0xF]);
    }
    return out;
}

Result<nlohmann::json> web_search(WebSearchArgs const& args, WebContext const& context)
{
    console::out_line(TAG, "Searching for: " + args.query);

    HttpRequest request;
    // Encoding the query keeps a '&' or '#' inside it from adding parameters or cutting the
    // address short.
    request.url = fmt::format("{}/search?q={}&format=json&engines=google,bing,duckduckgo,wikipedia&per_page={}",
        context.search_origin, percent_encode(args.query), args.num_results);
    request.user_agent = USER_AGENT;
    request.timeout = context.search_timeout;
    request.redirects = Redirects::Follow;
    console::out_line(TAG, "Trying: " + request.url);

    auto outcome = send_request(request);
    if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
        if (failure->stage == HttpFailure::Stage::Setup)
            return Error { "Failed to create client: " + failure->message };
        return failed("Failed to fetch: " + failure->message);
    }
    auto& response = std::get<HttpResponse>(outcome);
    if (response.status < 200 || response.status > 299) {
        std::string status = fmt::format("{} {}", response.status, status_reason(response.status));
        // A code without a phrase leaves "599 ", which is trimmed to "599"; 429 stays "429 Too
        // Many Requests".
        while (status.ends_with(' '))
            status.pop_back();
        return failed("Returned status " + status, "Search returned status " + status);
    }

    auto body = parse_json(response.body);
    if (!body.ok())
        return failed("Failed to parse JSON: " + body.error().message);
    // end() stands for "no list" when the body is not an object, so the test below stops before it
    // dereferences the iterator.
    auto list = body->is_object() ? body->find("results") : body->end();
    if (list == body->end() || !list->is_array())
        return failed("Failed to parse JSON: the answer has no results list");

    // Every examined entry counts against the limit, a skipped one too.
    nlohmann::json results = nlohmann::json::array();
    std::size_t examined = 0;
    for (auto const& entry : *list) {
        // With a limit of 5 and one unusable entry among the first five, the result has 4 entries;
        // a sixth is not pulled in. A limit of 0 gives "[]".
        if (examined++ >= args.num_results)
            break;
        if (!entry.is_object())
            continue;
        std::string url = text_field(entry, "url");
        if (!is_web_address(url))
            continue;
        results.push_back({
            { "title", text_field(entry, "title") },
            { "url", url },
            { "snippet", text_field(entry, "content") },
            { "source", text_field(entry, "engine") },
        });
    }
    console::out_line(TAG, fmt::format("Got {} results", results.size()));
    if (results.empty())
        console::out_line(TAG, "No results");
    return nlohmann::json(compact_json(results));
}

}
