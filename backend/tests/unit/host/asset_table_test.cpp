/*
 * Checks the packaged frontend files: how a request path becomes a key, whether the stored entries
 * decompress, and which script sources a page may use. The tests run on the table built into the
 * program, so they look up names and counts from it where these can vary. Percent decoding is
 * tested by itself, apart from the table.
 */
#include "app_context.h"
#include "host/asset_table.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kesmor::host {
namespace {

AssetTable const& table()
{
    return config::packaged_assets();
}

// Only the beginning of the start script's name is fixed, so it is found by prefix. Empty when the
// table has no such entry.
std::string start_script()
{
    for (auto const& entry : table().entries)
        if (entry.key.starts_with("/_app/immutable/entry/start."))
            return std::string(entry.key);
    return {};
}

struct ResolveCase {
    std::string_view name;
    std::string path;
    std::string key;
    friend void PrintTo(ResolveCase const& c, std::ostream* out) { *out << c.name; }
};

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, FindsTheKeyOfAPath)
{
    EXPECT_EQ(resolve_asset_key(table(), GetParam().path), GetParam().key);
}

// A path without an exact entry is tried as a page, so /settings gives /settings.html; what still
// has no match gets the index page and no error. %2E is a dot, which shows that decoding comes
// before the lookup.
INSTANTIATE_TEST_SUITE_P(Cases, Resolve, ::testing::Values(
    ResolveCase { "root", "/", "/index.html" },
    ResolveCase { "empty", "", "/index.html" },
    ResolveCase { "settings", "/settings", "/settings.html" },
    ResolveCase { "settings_with_slash", "/settings/", "/settings.html" },
    ResolveCase { "exact", "/_app/version.json", "/_app/version.json" },
    ResolveCase { "percent_encoded", "/_app/version%2Ejson", "/_app/version.json" },
    ResolveCase { "unknown", "/no/such/path", "/index.html" },
    ResolveCase { "climbing", "/../../etc/passwd", "/index.html" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(AssetTable, AScriptResolvesToItselfAsJavaScript)
{
    auto key = start_script();
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(resolve_asset_key(table(), key), key);
    auto const* entry = table().find(key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->media_type, "text/javascript");
    auto bytes = table().read(*entry);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    // The size kept in an entry is that of the decompressed content.
    EXPECT_EQ(bytes->size(), entry->size);
}

TEST(AssetTable, EveryEntryDecompressesAndTheKeysAreSorted)
{
    EXPECT_TRUE(std::is_sorted(table().entries.begin(), table().entries.end(), [](auto const& a, auto const& b) { return a.key < b.key; }));
    for (auto const& entry : table().entries) {
        auto bytes = table().read(entry);
        EXPECT_TRUE(bytes.ok()) << entry.key;
    }
    auto index = table().read(*table().find("/index.html"));
    ASSERT_TRUE(index.ok());
    EXPECT_NE(index->find("<title>Mr Quilm</title>"), std::string::npos);
}

TEST(AssetTable, PagesCarryEveryScriptHashAndTheirOwn)
{
    auto scripts = std::count_if(table().entries.begin(), table().entries.end(), [](auto const& e) { return e.key.ends_with(".js"); });
    EXPECT_EQ(static_cast<long>(table().script_hashes.size()), scripts);
    auto index = table().page_script_sources("/index.html");
    auto settings = table().page_script_sources("/settings.html");
    // Each page has the hashes shared by all .js entries plus one of its own, which stands last;
    // that is why the two last sources must differ.
    EXPECT_EQ(static_cast<long>(index.size()), scripts + 1);
    EXPECT_EQ(static_cast<long>(settings.size()), scripts + 1);
    EXPECT_NE(index.back(), settings.back());
    for (auto source : index) {
        // The opening quote and sha256- take 8 characters, the base64 text of a 32-byte hash 44
        // with one = at its end, and the closing quote 1: 53 in all.
        EXPECT_EQ(source.size(), 53u) << source;
        EXPECT_TRUE(source.starts_with("'sha256-") && source.ends_with("='")) << source;
    }
}

struct DecodeCase {
    std::string_view name;
    std::string input;
    std::string output;
    friend void PrintTo(DecodeCase const& c, std::ostream* out) { *out << c.name; }
};

class PercentDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecode, DecodesAndReplacesInvalidUtf8)
{
    EXPECT_EQ(percent_decode_path(GetParam().input), GetParam().output);
}

// EF BF BD is U+FFFD in UTF-8. Bytes that form no valid character are replaced one by one, so the
// overlong C0 AF gives two marks and never a slash. An escape without two hex digits stays as
// written.
INSTANTIATE_TEST_SUITE_P(Cases, PercentDecode, ::testing::Values(
    DecodeCase { "plain", "/a/b.js", "/a/b.js" },
    DecodeCase { "space", "/a%20b", "/a b" },
    DecodeCase { "utf8", "/%C3%A7%C3%A3o", "/ção" },
    DecodeCase { "invalid_utf8", "/%FF%C3", "/\xEF\xBF\xBD\xEF\xBF\xBD" },
    DecodeCase { "overlong", "/%C0%AF", "/\xEF\xBF\xBD\xEF\xBF\xBD" },
    DecodeCase { "bad_escape_kept", "/100%zz", "/100%zz" },
    DecodeCase { "truncated_escape", "/a%2", "/a%2" }),
    [](auto const& info) { return std::string(info.param.name); });

}
}
