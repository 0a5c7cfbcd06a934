/*
 * Runs `web_search` against a fake HTTP peer and checks the request it sends, the JSON text it
 * returns and the console lines it prints. Each fixture test first sets the peer's reply, then
 * searches with a context whose origin is that peer, so no real search service is contacted. The
 * failure cases share one parameterized body, and two plain tests cover an unreachable origin and
 * the percent encoding by itself.
 */
#include "commands/web/web_search.h"

#include "console_capture.h"
#include "fake_peer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kesmor::web {
namespace {

using json = nlohmann::json;
using ::testing::StartsWith;

class WebSearch : public ::testing::Test {
protected:
    void answer(int status, std::string body) { peer.answer("GET", "/search", status, std::move(body)); }
    WebContext context() const
    {
        WebContext c;
        c.search_origin = peer.url();
        return c;
    }

    testing::FakePeer peer;
};

TEST_F(WebSearch, MapsTheUsableEntriesWithinTheLimit)
{
    // The limit of 4 counts entries as received, not usable ones. The first has no url and the
    // fourth a relative one, so both are dropped, and the fifth is past the limit although valid:
    // two results remain. The numeric title becomes an empty string instead of costing its entry.
    answer(200,
        json({ { "results",
                 json::array({
                     { { "title", "Sem endereço" } },
                     { { "title", "Receita" }, { "url", "https://example.com/a" }, { "engine", "bing" } },
                     { { "title", 7 }, { "url", "http://example.org/b" }, { "content", "Trecho" } },
                     { { "url", "/relative" } },
                     { { "url", "https://example.com/over-the-limit" } },
                 }) } })
            .dump());
    testing::ConsoleCapture console;

    auto result = web_search({ "café com leite ~-._!", 4 }, context());

    ASSERT_TRUE(result.ok()) << result.error().message;
    // The value is a JSON string that itself holds JSON text, hence the `get` before parsing.
    // Comparing parsed values keeps key order and spacing out of the test.
    EXPECT_EQ(json::parse(result.value().get<std::string>()), json::parse(R"([
            {"title":"Receita","url":"https://example.com/a","snippet":"","source":"bing"},
            {"title":"","url":"http://example.org/b","snippet":"Trecho","source":""}])"));
    std::string url = peer.url()
        + "/search?q=caf%C3%A9%20com%20leite%20~-._%21&format=json&engines=google,bing,duckduckgo,wikipedia&per_"
          "page=4";
    // The peer sees only path and query, so the origin is cut from the address that the log shows
    // in full.
    EXPECT_EQ(peer.requests().at(0).target, url.substr(peer.url().size()));
    EXPECT_EQ(console.texts(console::Stream::Out),
        (std::vector<std::string> { "[WEB_SEARCH] Searching for: café com leite ~-._!", "[WEB_SEARCH] Trying: " + url,
            "[WEB_SEARCH] Got 2 results" }));
}

TEST_F(WebSearch, AnEmptySearchIsAnEmptyList)
{
    answer(200, R"({"results":[{"url":"https://example.com"}]})");
    testing::ConsoleCapture console;

    auto none = web_search({ "x", 0 }, context());

    ASSERT_TRUE(none.ok());
    // The expected value is the two-character text, not a JSON array; an empty array value would
    // compare unequal.
    EXPECT_EQ(none.value(), "[]");
    auto lines = console.texts(console::Stream::Out);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
        (std::vector<std::string> { "[WEB_SEARCH] Got 0 results", "[WEB_SEARCH] No results" }));
}

TEST_F(WebSearch, FollowsARedirectOfTheInstance)
{
    // Only the second path gives results, so one result proves the redirect was followed. The
    // query is carried over to the new location.
    peer.get("/search", [](httplib::Request const& req, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/search/?" + req.target.substr(req.target.find('?') + 1));
    });
    peer.get("/search/", [](httplib::Request const&, httplib::Response& res) {
        res.set_content(R"({"results":[{"url":"https://example.com"}]})", "application/json");
    });
    auto result = web_search({ "x", 5 }, context());
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(json::parse(result.value().get<std::string>()).size(), 1u);
}

struct SearchFailure {
    char const* name;
    int status;
    std::string body;
    std::string rejection_start;
    std::string logged_start;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
    // raw bytes of the struct.
    friend void PrintTo(SearchFailure const& c, std::ostream* out) { *out << c.name; }
};

class WebSearchFailure : public WebSearch, public ::testing::WithParamInterface<SearchFailure> { };

TEST_P(WebSearchFailure, RejectsWithItsTextAfterTheLogLines)
{
    auto const& c = GetParam();
    answer(c.status, c.body);
    testing::ConsoleCapture console;

    auto result = web_search({ "x", 5 }, context());

    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error().message, StartsWith(c.rejection_start));
    auto lines = console.texts(console::Stream::Out);
    // Must stop the test here, since the lines are indexed below: search, address, failure, then
    // the closing line.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_THAT(lines[2], StartsWith("[WEB_SEARCH] " + c.logged_start));
    EXPECT_EQ(lines[3], "[WEB_SEARCH] No results");
}

// The 429 body is valid JSON, yet the status is what gets reported, so the status takes precedence
// over the body. Status failures are worded differently in the error and the log, parse failures
// alike. Names become test name suffixes, so they keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WebSearchFailure,
    ::testing::Values(SearchFailure { "unavailable", 503, "down", "Search returned status 503 Service Unavailable",
                          "Returned status 503 Service Unavailable" },
        SearchFailure { "rate_limited", 429, "{}", "Search returned status 429 Too Many Requests",
            "Returned status 429 Too Many Requests" },
        SearchFailure {
            "not_json", 200, "<html>", "Failed to parse JSON: parse error", "Failed to parse JSON: parse error" },
        SearchFailure { "no_results_list", 200, R"({"query":"x"})",
            "Failed to parse JSON: the answer has no results list",
            "Failed to parse JSON: the answer has no results list" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(WebSearchTransport, RejectsWhenTheInstanceCannotBeReached)
{
    WebContext closed;
    // Relies on nothing listening on port 1, so that the connection fails before any HTTP status
    // exists.
    closed.search_origin = "http://localhost:1";
    auto result = web_search({ "x", 5 }, closed);
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error().message, StartsWith("Failed to fetch: "));
}

TEST(PercentEncode, KeepsOnlyUnreservedBytes)
{
    // A space becomes %20 and a plus %2B, so neither can be mistaken for the other. Encoding goes
    // byte by byte: é is two bytes in UTF-8 and gives %C3%A9.
    EXPECT_EQ(percent_encode("Az09-._~ /?&=+é"), "Az09-._~%20%2F%3F%26%3D%2B%C3%A9");
}

}
}
