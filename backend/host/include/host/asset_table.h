#pragma once

#include "platform/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesmor::host {

// One packaged file: its URL path, where its Brotli-compressed bytes lie in
// the table's blob, and its media type (chosen when the table was built).
struct AssetEntry {
    std::string_view key;
    std::uint64_t offset;
    std::uint64_t stored_size;
    std::uint64_t size;
    std::string_view media_type;
};

// The content-security hash sources of one page's inline scripts.
struct PageHashes {
    std::string_view key;
    std::span<std::string_view const> sources;
};

// The packaged web assets, built with the program and read-only: the blob of
// compressed bytes, the entries sorted by key, the hash sources of every
// packaged script (they apply to every page) and those of each page.
struct AssetTable {
    std::span<std::uint8_t const> blob;
    std::span<AssetEntry const> entries;
    std::span<std::string_view const> script_hashes;
    std::span<PageHashes const> page_hashes;

    // Exact key lookup; nullptr when absent.
    AssetEntry const* find(std::string_view key) const;

    // The global script hashes followed by the page's own.
    std::vector<std::string_view> page_script_sources(std::string_view page_key) const;

    // The entry's file, decompressed. An error when the stored bytes are not
    // a valid Brotli stream of the recorded size.
    Result<std::string> read(AssetEntry const& entry) const;
};

// Resolves a request path to a key of the table: one trailing "/" removed,
// percent-decoded (invalid UTF-8 replaced), "" meaning "index.html"; then the
// path itself, path + ".html", path + "/index.html" and last "/index.html".
// Empty when not even the index is packaged.
std::string resolve_asset_key(AssetTable const& table, std::string_view request_path);

// Percent-decodes a URL path; invalid UTF-8 in the result becomes U+FFFD.
std::string percent_decode_path(std::string_view path);

}
