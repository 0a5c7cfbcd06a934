#pragma once

#include "../../unit/tools/desktop_tool_fixture.h"
#include "host/gtk_thread.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace kesmor::testing {

// The native tools as the program runs them: the test's thread runs the GTK
// loop, and each tool runs on a worker thread that hops to it.
class GtkToolHost {
public:
    GtkToolHost()
    {
        gtk_init_check(nullptr, nullptr);
        host::record_gtk_thread();
        tools.context.run_on_gtk = [](std::function<void()> const& task) {
            return host::invoke_on_gtk([&]() -> Result<void> {
                task();
                return {};
            });
        };
    }

    // Runs fn on a worker while the loop runs, until it has returned.
    template<typename Fn> auto while_looping(Fn fn) -> std::invoke_result_t<Fn&>
    {
        std::optional<std::invoke_result_t<Fn&>> result;
        std::atomic<bool> done = false;
        std::thread worker([&] {
            result.emplace(fn());
            done = true;
        });
        // A worker waits on the loop, so the loop runs until it is done.
        while (!host::iterate_gtk_until([&] { return done.load(); }, std::chrono::seconds(60)))
            ADD_FAILURE() << "a tool has run for a minute";
        worker.join();
        return std::move(*result);
    }

    Result<nlohmann::json> run(std::string tool, nlohmann::json const& args)
    {
        return while_looping([&] { return tools.run(tool, args); });
    }

    std::string answer(std::string tool, nlohmann::json const& args)
    {
        return while_looping([&] { return tools.answer(tool, args); });
    }

    tools::testing::DesktopToolFixture tools;
};

}
