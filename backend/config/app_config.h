#pragma once

#include "host/content_security_policy.h"
#include "host/window_options.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kesmor::config {

struct SemanticVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    std::string pre_release;
    std::string build;
};

struct PackageInfo {
    std::string name;  // the product name
    SemanticVersion version;
    std::string description;
    std::string crate_name;  // the internal package name
    std::string authors;
};

struct BuildSettings {
    std::string frontend_dist;
    std::string dev_url;
};

// The update service's settings.
struct UpdaterSettings {
    std::vector<std::string> endpoints;  // HTTPS addresses of the release manifest
    std::string pubkey;  // Base64 of a minisign public-key file, one line
    std::string windows_install_mode;
};

// The configuration built into the program, generated when it is built from
// backend/config/kesmor.json and endpoints.json. Nothing of it is read at run
// time.
struct AppConfig {
    std::string product_name;
    std::string version;  // as text
    std::string identifier;  // names the data folders
    std::string package_name;  // the internal package name
    std::string package_description;
    std::string package_authors;
    std::vector<host::WindowOptions> windows;  // made at start-up
    host::ContentSecurityPolicy policy;
    BuildSettings build;
    std::vector<std::string> bundle_icons;
    std::optional<UpdaterSettings> updater;
};

// The generated values.
AppConfig built_in_config();

// The default window icon: 32 by 32 RGBA pixels, row by row.
inline constexpr int DEFAULT_ICON_SIZE = 32;
std::span<std::uint8_t const> default_window_icon_rgba();

// Parses "major.minor.patch[-pre][+build]"; nothing for any other text.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}
