#pragma once

#include "permissions/permission_catalog.h"

#include <span>
#include <string_view>

namespace kesmor::config {

// The manifests of every host service, in ascending order of name.
std::span<ManifestSource const> builtin_manifest_sources();

// The permissions and sets granted to the pages of the two windows, as
// qualified identifiers of the built-in catalogue.
std::span<std::string_view const> window_grant_permissions();

// The labels of the windows that receive the grant, in this order.
inline constexpr std::string_view SEARCH_WINDOW = "search";
inline constexpr std::string_view SETTINGS_WINDOW = "settings";

}
