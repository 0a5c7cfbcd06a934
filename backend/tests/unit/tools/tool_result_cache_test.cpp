#include "commands/tools/tool_result_cache.h"

#include <gtest/gtest.h>

namespace kesmor::tools {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(ToolResultCacheTest, OnlyTheReadingToolsAreCacheable)
{
    for (auto tool : { "read_file", "read_file_base64", "read_pdf", "read_docx", "read_xlsx", "list_directory",
             "search_files" })
        EXPECT_TRUE(is_cacheable_tool(tool)) << tool;
    for (auto tool : { "write_file", "run_python", "get_user_folders", "READ_FILE" })
        EXPECT_FALSE(is_cacheable_tool(tool)) << tool;
}

TEST(ToolResultCacheTest, ExpiredEntriesAreDroppedSoTheCacheDoesNotGrow)
{
    std::chrono::steady_clock::time_point now {};
    ToolResultCache cache([&] { return now; });
    for (int round = 0; round < 100; ++round) {
        for (int i = 0; i < 50; ++i)
            cache.put("list_directory", json { { "path", std::to_string(round * 50 + i) } }, json("listing"));
        now += 5s;
    }
    // Only what was stored since the last sweep (once per longest lifetime)
    // can still be there.
    EXPECT_LE(cache.size(), 7u * 50u);
}

TEST(ToolResultCacheTest, EachToolHasItsOwnLifetime)
{
    std::chrono::steady_clock::time_point now {};
    ToolResultCache cache([&] { return now; });
    json args { { "path", "/x" } };
    cache.put("search_files", args, json("hits"));
    cache.put("read_pdf", args, json { { "text", "doc" } });
    now += 5s;
    EXPECT_FALSE(cache.get("search_files", args).has_value());
    EXPECT_EQ(cache.get("read_pdf", args), json({ { "text", "doc" } }));
    now += 25s;
    EXPECT_FALSE(cache.get("read_pdf", args).has_value());
    EXPECT_EQ(cache.size(), 0u);
}

}
}
