#pragma once

#include "platform/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kesmor::mcp {

struct DownloadLimits {
    std::uint64_t max_bytes = 256u << 20;
    std::chrono::milliseconds connect_timeout { 15'000 };
    std::chrono::milliseconds stall_timeout { 30'000 };
};

// Whether an address may be downloaded from: https anywhere, http only from
// this machine (localhost, 127.0.0.0/8, [::1]). The error says why not.
Result<void> check_download_address(std::string_view url);

// Streams the body at url into file, which must not exist yet, following up
// to ten redirects that pass the same check. Only a 2xx answer counts. On
// failure the caller discards whatever the file holds.
//
// Errors: "Downloads must use https (http only from this machine): {}", "Not
// a valid address: {}", "Download failed: HTTP {status}", "Download failed:
// too many redirects", "The download is larger than {} bytes", "Failed to
// write the archive: {}", and the HTTP client's own texts.
Result<void> download_archive(std::string const& url, std::filesystem::path const& file, DownloadLimits limits);

}
