/*
 * Gives tool tests a complete execution context without touching the user's files, mail or clock.
 * Calls to run() and answer() go through execute_native_tool, the same entry for any tool name,
 * and tests adjust the public members beforehand.
 */
#pragma once

#include "commands/tools/execute_native_tool.h"
#include "commands/tools/tool_result_cache.h"
#include "fake_mail_store.h"
#include "fake_user_folders.h"
#include "temp_dir.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace kesmor::tools::testing {

// A context over a temporary home and an empty mailbox, with a clock the
// test moves by hand.
class NativeToolFixture {
public:
    NativeToolFixture()
        : folders(platform::FakeUserFolders::under(temp.path() / "home"))
    {
        std::filesystem::create_directories(temp.path() / "home");
    }

    // Takes the arguments as raw text, so a test can also pass JSON that a json value could not
    // express.
    Result<nlohmann::json> run(std::string tool, std::string args_json)
    {
        return execute_native_tool({ std::move(tool), std::move(args_json) }, context);
    }

    Result<nlohmann::json> run(std::string tool, nlohmann::json const& args) { return run(std::move(tool), args.dump()); }

    // The answer's text, or the error text.
    std::string answer(std::string tool, nlohmann::json const& args)
    {
        // Strings come back unquoted; other values are dumped as JSON.
        auto result = run(std::move(tool), args);
        if (!result)
            return result.error().message;
        return result->is_string() ? result->get<std::string>() : result->dump();
    }

    void advance(std::chrono::milliseconds step) { now += step; }

    std::filesystem::path write(std::filesystem::path const& relative, std::string_view content)
    {
        auto file = temp.path() / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    // Members are built in this order: folders needs temp, and context needs the three fakes
    // before it.
    kesmor::testing::TempDir temp;
    platform::FakeUserFolders folders;
    std::chrono::steady_clock::time_point now {};
    // The clock reads now through this, so the fixture must stay at one address.
    ToolResultCache cache { [this] { return now; } };
    platform::FakeMailStore mail_store;
    NativeToolContext context { .user_folders = folders, .cache = cache, .mail_store = &mail_store };
};

}
