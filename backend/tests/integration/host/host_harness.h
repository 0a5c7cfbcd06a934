#pragma once

// A desktop host built in the test process on the real packaged pages, with a
// small command handler and event service of its own, driven by pumping the
// GTK loop until a condition holds.

#include "app_context.h"
#include "fake_known_folders.h"
#include "host/application.h"
#include "host/event_bus.h"
#include "host/gtk_thread.h"
#include "host/window.h"
#include "page_driver.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace kesmor::testing {

using namespace std::chrono_literals;
using nlohmann::json;

// Commands of the test handler:
//   echo {…}               resolves with its arguments
//   fail {text}            rejects with text
//   slow {ms, tag}         resolves with tag after ms, from a thread of its own
//   throw {}               throws
//   drop {}                lets its reply go unanswered
//   emit_numbers {count}   emits "tick" with 0..count-1 from a worker thread
//   emit_chunk {count}     emits "chunk" with count floats from a worker thread
//   hide {label}           hides that window at once, on the GTK thread
// The event service answers plugin:event|listen, unlisten and emit.
class HostHarness {
public:
    explicit HostHarness(std::filesystem::path const& root, bool automation = false)
        : m_folders_root(root)
    {
        auto folders = std::make_unique<platform::FakeKnownFolders>(platform::FakeKnownFolders::under(root));
        host::AppBuilder builder(std::move(folders));
        auto app_cell = m_app_cell;
        builder.router().set_command_handler([this, app_cell](host::Request request, host::Reply reply) {
            handle(std::move(request), std::move(reply), app_cell);
        });
        builder.router().set_grant_check([](std::string_view, host::Caller const&) -> Result<void> { return {}; });
        (void)builder.router().add_service("event", [app_cell](host::ServiceCall call, host::Reply reply) {
            auto& events = app_cell->value().events();
            auto event = call.args.value("event", std::string());
            Result<void> done;
            if (call.command == "listen")
                done = events.listen(call.caller.window, event);
            else if (call.command == "unlisten")
                events.unlisten(call.caller.window, event);
            else if (call.command == "emit")
                done = events.emit(event, call.args.value("payload", json()));
            else
                done = Error { "unknown event command " + call.command };
            if (done.ok())
                reply.resolve(nullptr);
            else
                reply.reject(done.error().message);
        });
        builder.set_link_opener([this](std::string const& url) { opened_links.push_back(url); });

        auto context = config::generate_context(config::packaged_assets());
        EXPECT_TRUE(context.ok());
        host::HostConfig config;
        config.identifier = "com.kesmor.test";
        config.policy = context->config.policy;
        config.assets = context->assets;
        config.automation = automation;
        auto app = builder.build(std::move(config));
        if (!app.ok())
            throw std::runtime_error(app.error().message);
        app_cell->emplace(std::move(app).value());
        auto started = this->app().start();
        EXPECT_TRUE(started.ok());
    }

    ~HostHarness()
    {
        for (auto& thread : m_threads)
            thread.join();
        for (auto const& label : app().window_labels())
            if (auto window = app().window(label))
                window->destroy();
        pump_for(50ms);
    }

    host::App& app() { return m_app_cell->value(); }

    std::shared_ptr<host::Window> open(std::string const& label, std::string const& page = "index.html")
    {
        return open_test_window(app(), label, page);
    }

    // Waits until the page's bridge module has loaded.
    bool ready(host::Window& window) { return page_ready(window); }

    // Runs body as an async function in the page and waits for its value.
    Result<json> eval(host::Window& window, std::string const& body, std::chrono::milliseconds limit = 20s)
    {
        return evaluate_page(window, body, limit);
    }

    bool until(std::function<bool()> const& condition, std::chrono::milliseconds limit = 20s)
    {
        return host::iterate_gtk_until(condition, limit);
    }

    void pump_for(std::chrono::milliseconds time)
    {
        host::iterate_gtk_until([] { return false; }, time);
    }

    std::vector<std::string> opened_links;
    // The test's own commands that reached the handler; the packaged page
    // sends commands of its own as it starts (its window's size), not counted.
    std::atomic<int> handled { 0 };

private:
    using AppCell = std::shared_ptr<std::optional<host::App>>;

    void handle(host::Request request, host::Reply reply, AppCell const& app_cell)
    {
        auto const& name = request.command;
        auto const& args = request.args;
        if (name != "set_search_size")
            ++handled;
        if (name == "echo") {
            reply.resolve(args);
        } else if (name == "fail") {
            reply.reject(args.value("text", std::string()));
        } else if (name == "slow") {
            auto ms = args.value("ms", 0);
            m_threads.emplace_back([ms, tag = args.value("tag", std::string()), reply = std::move(reply)]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                reply.resolve(tag);
            });
        } else if (name == "hide") {
            if (auto window = app_cell->value().window(args.value("label", std::string())))
                window->hide();
            reply.resolve(nullptr);
        } else if (name == "throw") {
            throw std::runtime_error("the body broke");
        } else if (name == "drop") {
            // The reply ends here unanswered.
        } else if (name == "emit_numbers" || name == "emit_chunk") {
            int count = args.value("count", 0);
            bool numbers = name == "emit_numbers";
            m_threads.emplace_back([app_cell, count, numbers] {
                auto& events = app_cell->value().events();
                if (numbers) {
                    for (int i = 0; i < count; ++i)
                        (void)events.emit("tick", i);
                } else {
                    (void)events.emit("chunk", chunk(count));
                }
            });
            reply.resolve(nullptr);
        } else {
            reply.reject("Command " + name + " not found");
        }
    }

public:
    // The samples of emit_chunk: floats in -1..1, as JSON numbers.
    static json chunk(int count)
    {
        json samples = json::array();
        for (int i = 0; i < count; ++i)
            samples.push_back(static_cast<float>(std::sin(i * 0.01) * 0.9));
        return samples;
    }

private:
    std::filesystem::path m_folders_root;
    AppCell m_app_cell = std::make_shared<std::optional<host::App>>();
    std::vector<std::thread> m_threads;
};

}
