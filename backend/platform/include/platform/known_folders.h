#pragma once

#include <filesystem>
#include <optional>

namespace kesmor::platform {

// The user's standard folders. A folder that cannot be determined (no home,
// say) is nullopt, and the caller chooses its fallback.
class KnownFolders {
public:
    virtual ~KnownFolders() = default;

    // The user's home folder.
    virtual std::optional<std::filesystem::path> home() const = 0;

    // Where applications keep their data ($XDG_DATA_HOME, ~/.local/share).
    virtual std::optional<std::filesystem::path> data_home() const = 0;

    // Where applications keep their configuration ($XDG_CONFIG_HOME, ~/.config).
    virtual std::optional<std::filesystem::path> config_home() const = 0;

    // Where applications keep caches ($XDG_CACHE_HOME, ~/.cache).
    virtual std::optional<std::filesystem::path> cache_home() const = 0;

    // The folder for temporary files ($TMPDIR, /tmp).
    virtual std::filesystem::path temp() const = 0;
};

}
