// The GTK loop goes on while a command runs: the dispatcher installed as the
// host's command handler runs bodies on its own threads.

#include "../../unit/bridge/bridge_test_support.h"
#include "../host/page_driver.h"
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

// What the page answers while the command runs.
struct Seen {
    std::optional<Result<json>> answer;
    std::optional<Result<json>> page_meanwhile;
    bool before_the_answer = false;
    int ticks = 0;
};

// A timer of the loop that goes on until the answer has come.
void tick(std::shared_ptr<Seen> const& seen)
{
    ++seen->ticks;
    if (!seen->answer)
        host::post_to_gtk_after(20ms, [seen] { tick(seen); });
}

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

    ASSERT_TRUE(page_ready(*window));

    // Held by the callbacks too: an answer that comes after a failed
    // assertion has ended the test still has where to go.
    auto seen = std::make_shared<Seen>();
    window->evaluate("return await __KESMOR_HOST__.invoke('block_two_seconds', {});",
        [seen](Result<json> value) { seen->answer.emplace(std::move(value)); });

    // A timer of the loop, and the page itself, keep being served meanwhile.
    host::post_to_gtk_after(20ms, [seen] { tick(seen); });
    host::post_to_gtk_after(500ms, [seen, page = std::weak_ptr(window)] {
        if (auto window = page.lock())
            window->evaluate("return 6 * 7;", [seen](Result<json> value) {
                seen->before_the_answer = !seen->answer.has_value();
                seen->page_meanwhile.emplace(std::move(value));
            });
    });

    ASSERT_TRUE(host::iterate_gtk_until([&] { return seen->answer.has_value(); }, 20s));
    ASSERT_TRUE(seen->answer->ok()) << seen->answer->error().message;
    EXPECT_EQ(seen->answer->value(), "unblocked");
    EXPECT_GE(seen->ticks, 20) << "the loop stood still while the command ran";
    ASSERT_TRUE(seen->page_meanwhile.has_value());
    EXPECT_TRUE(seen->before_the_answer) << "the page was not served while the command ran";
    EXPECT_EQ(seen->page_meanwhile->value(), 42);

    window->destroy();
    host::iterate_gtk_until([] { return false; }, 50ms);
}

}
}
