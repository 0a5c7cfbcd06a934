#pragma once

#include "platform/known_folders.h"

namespace kesmor::platform {

// The XDG base directories of the freedesktop standard. The variables are read
// at each call, so tests may point them at temporary folders. A relative value
// is ignored, as the standard asks. Any thread.
class XdgKnownFolders final : public KnownFolders {
public:
    std::optional<std::filesystem::path> home() const override;
    std::optional<std::filesystem::path> data_home() const override;
    std::optional<std::filesystem::path> config_home() const override;
    std::optional<std::filesystem::path> cache_home() const override;
    std::filesystem::path temp() const override;
};

}
