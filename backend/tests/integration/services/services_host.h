/*
 * Builds a working host in the constructor: it fills in the service parts, registers the services
 * and the command grants with the builder, builds the app and starts it. Tests then open windows
 * by label and run script in them; outcomes turns a list of calls into a list of results that can
 * be compared with ok and err. What the services hand to the recorders is read back through
 * notifier, opener and relaunches. The GTK loop runs when a test waits, through until, pump_for or
 * a page evaluation.
 */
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
#include "../host/page_driver.h"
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

// What a recorder has been handed; the services hand it over from their own
// threads.
template<typename T>
class Recorded {
public:
    void add(T value)
    {
        std::lock_guard lock(m_mutex);
        m_values.push_back(std::move(value));
    }
    std::vector<T> values() const
    {
        // The copy is made under the lock, so a test can compare it while a service thread adds
        // more.
        std::lock_guard lock(m_mutex);
        return m_values;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<T> m_values;
};

class RecordingNotifier final : public platform::Notifier {
public:
    Result<void> show(platform::Toast const& toast) override
    {
        shown.add(toast);
        // Success is reported without showing anything, so the calling page gets the answer of a
        // working desktop.
        return {};
    }
    Recorded<platform::Toast> shown;
};

class RecordingOpener final : public platform::UrlOpener {
public:
    Result<void> open(std::string const& url) override
    {
        opened.add(url);
        return {};
    }
    Recorded<std::string> opened;
};

class ServicesHost {
public:
    static constexpr char const* IDENTIFIER = "com.kesmor.desktop";

    // Throws when the context or the app cannot be built, since a constructor cannot use the
    // ASSERT macros and no test could go on without the app.
    explicit ServicesHost(std::filesystem::path const& root)
        : folders(platform::FakeKnownFolders::under(root))
    {
        // The builder and the services each own a copy of the folders. All copies name the same
        // paths under root, so the member folders tells a test where the services write.
        host::AppBuilder builder(std::make_unique<platform::FakeKnownFolders>(folders));
        host::HostServiceParts parts;
        parts.folders = std::make_unique<platform::FakeKnownFolders>(folders);
        parts.make_user_folders = [](platform::KnownFolders const& known) { return platform::make_user_folders(known); };
        parts.notifier = notifier;
        auto opener_form = std::make_unique<RecordingOpener>();
        // The pointer is taken before ownership moves into the parts. It only observes: the
        // recorder lives as long as the services that own it.
        opener = opener_form.get();
        parts.url_opener = std::move(opener_form);
        parts.app = { "Kesmor", "0.1.0", IDENTIFIER, "0.1.0" };
        parts.autostart_id = IDENTIFIER;
        parts.autostart_name = "Kesmor";
        parts.program = "/opt/kesmor/kesmor";
        // The callback keeps this, so the object has to stay at its address while the app exists.
        // It counts the attempt and then fails, which the page sees as an error.
        parts.relaunch = [this]() -> Result<void> {
            ++relaunches;
            return Error { "no second instance in a test" };
        };
        parts.developer_tools = host::DeveloperTools::Refused;
        // Services and grants both go into the builder, so they have to be registered before build
        // is called.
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
        // The windows are destroyed while the app still exists, and the loop then runs briefly so
        // that work they left pending can finish.
        for (auto const& label : app().window_labels())
            if (auto window = app().window(label))
                window->destroy();
        pump_for(50ms);
    }

    host::App& app() { return *m_app; }

    // A window on an app page, once its bridge module has loaded.
    std::shared_ptr<host::Window> open(std::string const& label, std::string const& page = "index.html")
    {
        auto window = open_test_window(app(), label, page);
        // A window that does not boot is recorded as a failure but still returned, and it may be
        // null, so callers check the pointer.
        EXPECT_TRUE(window && ready(*window)) << label << " did not boot";
        return window;
    }

    bool ready(host::Window& window) { return page_ready(window); }

    Result<json> eval(host::Window& window, std::string const& body, std::chrono::milliseconds limit = 20s)
    {
        return evaluate_page(window, body, limit);
    }

    // Each call's outcome from the page, in order: {"ok": value} or
    // {"err": text}. The calls run one after another.
    json outcomes(host::Window& window, json const& calls)
    {
        // Each call has its own try, so a refused one becomes an entry and the next still runs. A
        // result of undefined is turned into null, because JSON would otherwise drop the ok key.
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
        // If the script itself failed, the result is JSON null, which equals neither an ok nor an
        // err value.
        return all.is_array() && all.size() == 1 ? all[0] : json();
    }

    bool until(std::function<bool()> const& condition, std::chrono::milliseconds limit = 20s)
    {
        return host::iterate_gtk_until(condition, limit);
    }

    void pump_for(std::chrono::milliseconds time)
    {
        // The condition is never true, so the loop runs for the whole time.
        host::iterate_gtk_until([] { return false; }, time);
    }

    std::filesystem::path data_folder() const { return *folders.data_folder / IDENTIFIER; }

    platform::FakeKnownFolders folders;
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    RecordingOpener* opener = nullptr;
    std::atomic<int> relaunches { 0 };

private:
    // Declared last and so destroyed first, while the recorders and the counter that the services
    // use still exist.
    std::optional<host::App> m_app;
};

inline json ok(json value)
{
    // The inner pair makes this an object with one key: ok(7) is {"ok": 7}, the form outcomes
    // produces.
    return { { "ok", std::move(value) } };
}

inline json err(std::string text)
{
    return { { "err", std::move(text) } };
}

}
