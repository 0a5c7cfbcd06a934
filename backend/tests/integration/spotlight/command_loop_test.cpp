// The GTK loop goes on while a command runs: the dispatcher installed as the
// host's command handler runs bodies on its own threads.

#include "../../unit/bridge/bridge_test_support.h"
#include "app/command_route.h"
#include "app_context.h"
#include "fake_known_folders.h"
#include "host/application.h"
#include "host/gtk_thread.h"
#include "host/window.h"

#include <gtest/gtest.h>

#include <thread>

namespace kesmor::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::vector<bridge::Command> const BLOCKING_TABLE = {
    { "block_two_seconds", bridge::Run::Inline, [](bridge::ArgumentReader const&, bridge::CommandContext&) -> Result<json> {
         std::this_thread::sleep_for(2s);
         return json("unblocked");
     } },
};

TEST(CommandLoop, ACommandThatBlocksForTwoSecondsLeavesTheLoopRunning)
{
    TempDir root;
    bridge::testing::FakeContext states;
    bridge::CommandDispatcher dispatcher(BLOCKING_TABLE, states.context());

    host::AppBuilder builder(std::make_unique<platform::FakeKnownFolders>(platform::FakeKnownFolders::under(root.path())));
    builder.router().set_command_handler([&](host::Request request, host::Reply reply) {
        app::route_to_dispatcher(dispatcher, std::move(request), std::move(reply));
    });
    auto context = config::generate_context(config::packaged_assets());
    ASSERT_TRUE(context.ok());
    host::HostConfig config;
    config.identifier = "com.kesmor.test";
    config.policy = context->config.policy;
    config.assets = context->assets;
    auto app = builder.build(std::move(config));
    ASSERT_TRUE(app.ok()) << app.error().message;
    ASSERT_TRUE(app->start().ok());
    host::WindowOptions options;
    options.label = "search";
    auto window = app->create_window(options).value();

    auto eval = [&](std::string const& body, std::function<void(Result<json>)> done) { window->evaluate(body, std::move(done)); };
    bool booted = host::iterate_gtk_until([&] {
        std::optional<bool> ready;
        eval("return !!globalThis.__KESMOR_HOST__ && document.readyState === 'complete';",
            [&](Result<json> value) { ready = value.ok() && value.value() == true; });
        host::iterate_gtk_until([&] { return ready.has_value(); }, 2s);
        return ready.value_or(false);
    }, 30s);
    ASSERT_TRUE(booted);

    std::optional<Result<json>> answer;
    eval("return await __KESMOR_HOST__.invoke('block_two_seconds', {});", [&](Result<json> value) { answer.emplace(std::move(value)); });

    // A timer of the loop, and the page itself, keep being served meanwhile.
    int ticks = 0;
    std::function<void()> tick = [&] {
        ++ticks;
        if (!answer)
            host::post_to_gtk_after(20ms, tick);
    };
    host::post_to_gtk_after(20ms, tick);
    std::optional<Result<json>> page_meanwhile;
    bool before_the_answer = false;
    host::post_to_gtk_after(500ms, [&] {
        eval("return 6 * 7;", [&](Result<json> value) {
            before_the_answer = !answer.has_value();
            page_meanwhile.emplace(std::move(value));
        });
    });

    ASSERT_TRUE(host::iterate_gtk_until([&] { return answer.has_value(); }, 20s));
    ASSERT_TRUE(answer->ok()) << answer->error().message;
    EXPECT_EQ(answer->value(), "unblocked");
    EXPECT_GE(ticks, 20) << "the loop stood still while the command ran";
    ASSERT_TRUE(page_meanwhile.has_value());
    EXPECT_TRUE(before_the_answer) << "the page was not served while the command ran";
    EXPECT_EQ(page_meanwhile->value(), 42);

    window->destroy();
    host::iterate_gtk_until([] { return false; }, 50ms);
}

}
}
