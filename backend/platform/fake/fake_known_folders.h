/*
 * Answers folder queries from plain fields, so a test can point code at a directory of its own or
 * leave a folder unknown. Each getter returns a copy of its field, and changes to a field show in
 * the next call.
 */
#pragma once

#include "platform/known_folders.h"

namespace kesmor::platform {

// Known folders that a test sets directly; unset folders are unknown.
class FakeKnownFolders final : public KnownFolders {
public:
    std::optional<std::filesystem::path> home_folder;
    std::optional<std::filesystem::path> data_folder;
    std::optional<std::filesystem::path> config_folder;
    std::optional<std::filesystem::path> cache_folder;
    // The one folder that can't be unknown, since temp() returns a plain path.
    std::filesystem::path temp_folder = "/tmp";

    // Every folder under one root, laid out as on a real system.
    static FakeKnownFolders under(std::filesystem::path const& root)
    {
        // Only paths are put together; nothing is created on disk. A root of /x gives
        // /x/home/.config for the configuration.
        FakeKnownFolders folders;
        folders.home_folder = root / "home";
        folders.data_folder = root / "home/.local/share";
        folders.config_folder = root / "home/.config";
        folders.cache_folder = root / "home/.cache";
        folders.temp_folder = root / "tmp";
        return folders;
    }

    std::optional<std::filesystem::path> home() const override { return home_folder; }
    std::optional<std::filesystem::path> data_home() const override { return data_folder; }
    std::optional<std::filesystem::path> config_home() const override { return config_folder; }
    std::optional<std::filesystem::path> cache_home() const override { return cache_folder; }
    std::filesystem::path temp() const override { return temp_folder; }
};

}
