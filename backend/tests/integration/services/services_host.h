#pragma once

// The desktop host with the application's own host services and grant check,
// built in the test process on the real packaged pages. The platform forms
// that reach outside the test (notifications, the URL handlers, restarting)
// are recorders; folders live under a temporary root.

#include "app/host_services.h"
#include "app/hooks.h"
#include "app_context.h"
#include "fake_known_folders.h"
#include "host/application.h"
#include "host/gtk_thread.h"
#include "host/host_services.h"
#include "host/window.h"
#include "platform/notifier.h"
#include "platform/system_platform.h"
#include "platform/url_opener.h"
#include "platform/user_folders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>

namespace kesmor::testing {

using namespace std::chrono_literals;
using nlohmann::json;

// Records what it is handed; the services call it from their own threads.
class RecordingNotifier final : public platform::Notifier {
public:
    Result<void> show(platform::Toast const& toast) override
    {
        std::lock_guard lock(m_mutex);
        m_shown.push_back(toast);
        return {};
    }
    std::vector<platform::Toast> shown() const
    {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<platform::Toast> m_shown;
};

class RecordingOpener final : public platform::UrlOpener {
public:
    Result<void> open(std::string const& url) override
    {
        std::lock_guard lock(m_mutex);
        m_opened.push_back(url);
        return {};
    }
    std::vector<std::string> opened() const
    {
        std::lock_guard lock(m_mutex);
        return m_opened;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_opened;
};

class ServicesHost {
public:
    static constexpr char const* IDENTIFIER = "com.kesmor.desktop";

    explicit ServicesHost(std::filesystem::path const& root)
        : folders(platform::FakeKnownFolders::under(root))
    {
        host::AppBuilder builder(std::make_unique<platform::FakeKnownFolders>(folders));
        host::HostServiceParts parts;
        parts.folders = std::make_unique<platform::FakeKnownFolders>(folders);
        parts.make_user_folders = [](platform::KnownFolders const& known) { return platform::make_user_folders(known); };
        parts.notifier = notifier;
        auto opener_form = std::make_unique<RecordingOpener>();
        opener = opener_form.get();
        parts.url_opener = std::move(opener_form);
        parts.app = { "Kesmor", "0.1.0", IDENTIFIER, "0.1.0" };
        parts.autostart_id = IDENTIFIER;
        parts.autostart_name = "Kesmor";
        parts.program = "/opt/kesmor/kesmor";
        parts.relaunch = [this]() -> Result<void> {
            ++relaunches;
            return Error { "no second instance in a test" };
        };
        parts.developer_tools = host::DeveloperTools::Refused;
        app::register_host_services(builder, std::move(parts));

        auto context = config::generate_context(config::packaged_assets());
        if (!context.ok())
            throw std::runtime_error(context.error().message);
        app::install_command_grants(builder, context.value());

        host::HostConfig config;
        config.identifier = IDENTIFIER;
        config.policy = context->config.policy;
        config.assets = context->assets;
        auto built = builder.build(std::move(config));
        if (!built.ok())
            throw std::runtime_error(built.error().message);
        m_app.emplace(std::move(built).value());
        auto started = m_app->start();
        EXPECT_TRUE(started.ok());
    }

    ~ServicesHost()
    {
        for (auto const& label : app().window_labels())
            if (auto window = app().window(label))
                window->destroy();
        pump_for(50ms);
    }

    host::App& app() { return *m_app; }

    // A window on an app page, once its bridge module has loaded.
    std::shared_ptr<host::Window> open(std::string const& label, std::string const& page = "index.html")
    {
        host::WindowOptions options;
        options.label = label;
        options.page = page;
        options.width = 480;
        options.height = 360;
        auto window = app().create_window(options);
        EXPECT_TRUE(window.ok()) << (window.ok() ? "" : window.error().message);
        if (!window.ok())
            return nullptr;
        EXPECT_TRUE(ready(*window.value())) << label << " did not boot";
        return window.value();
    }

    bool ready(host::Window& window)
    {
        return until([&] {
            auto booted = eval(window, "return document.readyState === 'complete' && !!globalThis.__KESMOR_HOST__;", 2s);
            return booted.ok() && booted.value() == true;
        });
    }

    // Runs body as an async function in the page and waits for its value.
    Result<json> eval(host::Window& window, std::string const& body, std::chrono::milliseconds limit = 20s)
    {
        std::optional<Result<json>> result;
        window.evaluate(body, [&](Result<json> value) { result.emplace(std::move(value)); });
        if (!host::iterate_gtk_until([&] { return result.has_value(); }, limit))
            return Error { "the page did not answer in time" };
        return std::move(*result);
    }

    // Each call's outcome from the page, in order: {"ok": value} or
    // {"err": text}. The calls run one after another.
    json outcomes(host::Window& window, json const& calls)
    {
        auto answer = eval(window, "const calls = " + calls.dump() + R"(;
            const outcomes = [];
            for (const [command, args] of calls) {
                try { outcomes.push({ ok: (await __KESMOR_HOST__.invoke(command, args)) ?? null }); }
                catch (error) { outcomes.push({ err: error }); }
            }
            return outcomes;)");
        EXPECT_TRUE(answer.ok()) << answer.error().message;
        return answer.ok() ? answer.value() : json();
    }

    // One call's outcome.
    json outcome(host::Window& window, std::string const& command, json const& args = json::object())
    {
        auto all = outcomes(window, json::array({ json::array({ command, args }) }));
        return all.is_array() && all.size() == 1 ? all[0] : json();
    }

    bool until(std::function<bool()> const& condition, std::chrono::milliseconds limit = 20s)
    {
        return host::iterate_gtk_until(condition, limit);
    }

    void pump_for(std::chrono::milliseconds time)
    {
        host::iterate_gtk_until([] { return false; }, time);
    }

    std::filesystem::path data_folder() const { return *folders.data_folder / IDENTIFIER; }

    platform::FakeKnownFolders folders;
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    RecordingOpener* opener = nullptr;
    std::atomic<int> relaunches { 0 };

private:
    std::optional<host::App> m_app;
};

inline json ok(json value)
{
    return { { "ok", std::move(value) } };
}

inline json err(std::string text)
{
    return { { "err", std::move(text) } };
}

}
