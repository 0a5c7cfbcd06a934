#pragma once

#include "app_config.h"
#include "host/asset_table.h"
#include "permissions/command_grants.h"
#include "platform/result.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kesmor::config {

// Everything the application is built from, in the order it is made: the
// configuration, the package information, the default window icon, the
// packaged assets, and the authority that admits the pages' host-service
// calls by the permission catalogue and the windows' grants.
struct AppContext {
    AppConfig config;
    PackageInfo package;
    std::vector<std::uint8_t> default_window_icon;  // RGBA, DEFAULT_ICON_SIZE square
    host::AssetTable const* assets = nullptr;  // static data of the program
    std::shared_ptr<CommandAuthority const> command_authority;
};

// The packaged web assets, generated when the program is built.
host::AssetTable const& packaged_assets();

// Builds the context from the generated values. Start-up calls it once, on a
// thread of its own; an error (a version that does not parse) ends the
// start-up.
Result<AppContext> generate_context(host::AssetTable const& assets);

}
