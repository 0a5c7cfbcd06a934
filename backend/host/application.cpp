/*
 * Assembles the application and takes it from its configuration to a running main loop. The
 * builder gathers router, states and hooks, and build moves them into one shared Impl, which App
 * handles own and WeakApp merely observes. Impl is also the host its windows call back: requests
 * go to the router, and a changed or closed page makes the event bus forget its label. Events
 * travel the other way, from the bus through deliver to the window with that label. Startup runs
 * the start hooks, the configured windows and the setup hook in that order, and the first failure
 * ends it.
 */
#include "host/application.h"

#include "host/event_bus.h"
#include "host/gtk_thread.h"
#include "host/panic.h"
#include "host/paths.h"
#include "host/window.h"
#include "platform/console.h"
#include "platform/known_folders.h"
#include "web_context.h"
#include "web_extension/web_extension_names.h"
#include "window_impl.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <map>
#include <system_error>

namespace kesmor::host {

using LinkOpener = std::function<void(std::string const& url)>;
using StartHook = std::function<void(App const& app)>;
using PageGone = std::function<void(std::string const& label)>;

// What the builder gathers and the application then keeps.
struct AppParts {
    std::unique_ptr<platform::KnownFolders> folders;
    BridgeRouter router;
    StateRegistry states;
    SetupHook setup;
    LinkOpener link_opener;
    std::vector<StartHook> start_hooks;
    std::vector<PageGone> page_gone;
};

// Adds nothing to AppParts, the base it shares with App::Impl, so build can move everything
// gathered with one assignment between the two bases.
struct AppBuilder::Parts : AppParts { };

struct App::Impl final : WindowHost, AppParts {
    HostConfig config;
    std::filesystem::path data_folder;
    std::unique_ptr<EventBus> events;
    std::unique_ptr<WebContext> web;
    // Members are destroyed in reverse order, so the map's references to the windows go before the
    // web context and the event bus declared above. Keep this map below both.
    std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
    GdkPixbuf* icon = nullptr;
    int exit_status = 0;
    // Set by the startup task when it fails, and read by run once the loop has ended.
    std::optional<Error> failure;

    ~Impl() override
    {
        if (icon)
            g_object_unref(icon);
    }

    void route(Request request, Reply reply) override { router.route(std::move(request), std::move(reply)); }

    void page_changed(std::string const& label) override
    {
        events->forget(label);
        tell_page_gone(label);
    }

    void tell_page_gone(std::string const& label)
    {
        for (auto const& handler : page_gone) {
            // Each handler has its own guard, so one that throws is reported and the handlers
            // after it still hear about the page.
            try {
                handler(label);
            } catch (...) {
                report_panic(current_exception_text());
            }
        }
    }

    void window_closed(std::string const& label) override
    {
        events->forget(label);
        tell_page_gone(label);
        // The registry's reference may be the last: erase after the lookup ends.
        auto found = windows.find(label);
        if (found == windows.end())
            return;
        // The reference moves into a posted task, so this call, which reports the window's own
        // closing, does not itself drop what may be the last one. The map entry goes at once,
        // which frees the label for a new window.
        auto keep = std::move(found->second);
        windows.erase(found);
        post_to_gtk([keep = std::move(keep)] {});
    }

    void open_link(std::string const& url) override
    {
        // An installed opener replaces the desktop's handler entirely; there is no fallback to GTK
        // after it.
        if (link_opener) {
            link_opener(url);
            return;
        }
        platform::GErrorPtr error;
        GError* raw = nullptr;
        if (!gtk_show_uri_on_window(nullptr, url.c_str(), GDK_CURRENT_TIME, &raw)) {
            // GTK sets the error on failure, and the caller must free it. The smart pointer takes
            // it over here, before the text is read.
            error.reset(raw);
            console::line("MAIN", "cannot open " + url + ": " + platform::error_text(error.get()));
        }
    }

    void emit_to(std::string const& label, std::string const& event, nlohmann::json const& payload) override
    {
        (void)events->emit_to(label, event, payload);
    }

    void deliver(std::string const& label, std::string const& event, std::string const& payload)
    {
        // An event for a label with no open window is dropped silently.
        if (auto found = windows.find(label); found != windows.end())
            deliver_event(*found->second, event, payload);
    }

    Result<std::shared_ptr<Window>> create_window(WindowOptions options)
    {
        assert(on_gtk_thread());
        if (options.label.empty())
            return Error { "a window needs a label" };
        if (windows.contains(options.label))
            return Error { fmt::format("a window with the label `{}` already exists", options.label) };
        // The options are moved into make_window below, so the label is copied first to serve as
        // the map key.
        auto label = options.label;
        // A window made while another is open (the settings window) shows
        // its page in that one's web process: starting a process of its own
        // would hold its page back by the process's start, most of the wait
        // for the window on a loaded machine.
        WebKitWebView* related = nullptr;
        // Takes the first view found in label order. With no window open, related stays null and
        // the new page is not tied to another one.
        for (auto const& [open_label, open] : windows)
            if (!related)
                related = web_view_of(*open);
        auto window = KESMOR_TRY(make_window(std::move(options), *web, *this, related));
        if (icon)
            gtk_window_set_icon(GTK_WINDOW(window->impl().window), icon);
        // The window is entered after make_window has succeeded, so a failed attempt leaves the
        // label unused. Until this line, deliver and App::window do not find it.
        windows.emplace(label, window);
        return window;
    }

    WebKitWebView* automation_view()
    {
        // The automation session drives the spotlight window, shown for it.
        auto found = windows.find("search");
        // Without a window labelled "search", the first in label order is used; with no windows at
        // all the session gets null.
        if (found == windows.end())
            found = windows.begin();
        if (found == windows.end())
            return nullptr;
        found->second->present();
        return web_view_of(*found->second);
    }

    Result<void> start(App app)
    {
        // The hooks finish before the first window is made, so a page cannot send requests to a
        // service whose hook has yet to run. A hook that throws ends startup at once.
        for (auto const& hook : start_hooks) {
            try {
                hook(app);
            } catch (...) {
                report_panic(current_exception_text());
                return Error { "Failed to setup app: a service failed to start: " + current_exception_text() };
            }
        }
        // The options are copied for each window, which leaves the stored configuration whole for
        // App::config. If the second of three windows fails, the first stays in the map and the
        // third is not tried.
        for (auto const& options : config.windows) {
            auto made = create_window(options);
            if (!made.ok())
                return Error { "Failed to setup app: " + made.error().message };
        }
        if (setup) {
            // A placeholder: either the hook's own result or the catch branch overwrites it before
            // it is tested.
            Result<void> done = Error { "" };
            try {
                done = setup(app);
            } catch (...) {
                report_panic(current_exception_text());
                done = Error { "the setup hook failed: " + current_exception_text() };
            }
            if (!done.ok())
                return Error { "Failed to setup app: error encountered during setup hook: " + done.error().message };
        }
        return {};
    }
};

AppBuilder::AppBuilder(std::unique_ptr<platform::KnownFolders> folders)
    : m_parts(std::make_unique<Parts>())
{
    // The folders must not be null, because build dereferences them.
    m_parts->folders = std::move(folders);
}

AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

BridgeRouter& AppBuilder::router()
{
    return m_parts->router;
}

StateRegistry& AppBuilder::states()
{
    return m_parts->states;
}

void AppBuilder::set_setup_hook(SetupHook hook)
{
    m_parts->setup = std::move(hook);
}

void AppBuilder::set_link_opener(std::function<void(std::string const& url)> opener)
{
    m_parts->link_opener = std::move(opener);
}

void AppBuilder::on_start(std::function<void(App const& app)> hook)
{
    // Hooks run in the order in which they were added.
    m_parts->start_hooks.push_back(std::move(hook));
}

void AppBuilder::on_page_gone(std::function<void(std::string const& label)> handler)
{
    m_parts->page_gone.push_back(std::move(handler));
}

Result<App> AppBuilder::build(HostConfig config)
{
    // A build that gets as far as taking the parts leaves this pointer null, so a second call ends
    // here. The failures before that point leave the parts in place, and build can be called
    // again.
    if (!m_parts)
        return Error { "the builder was used already" };
    if (!config.assets)
        return Error { "no packaged assets" };
    // This has to come before the parts are moved, since it reads the folders through the builder.
    auto data_folder = KESMOR_TRY(app_local_data_folder(*m_parts->folders, config.identifier));
    if (!gtk_init_check(nullptr, nullptr))
        return Error { "cannot open the display" };
    if (config.dark)
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    auto impl = std::make_shared<App::Impl>();
    static_cast<AppParts&>(*impl) = std::move(*m_parts);
    impl->data_folder = data_folder;
    m_parts.reset();

    // Impl owns both the event bus and the web context, whose callbacks need Impl. A shared
    // pointer in either callback would close a cycle and keep Impl alive for good.
    std::weak_ptr<App::Impl> weak = impl;
    impl->events = std::make_unique<EventBus>([weak](std::string const& label, std::string const& event, std::string const& payload) {
        if (auto app = weak.lock())
            app->deliver(label, event, payload);
    });

    auto cache_home = impl->folders->cache_home();
    WebContextOptions web;
    web.data_folder = data_folder / "webview";
    // Without a known cache home, the cache goes beside the web data in the data folder.
    web.cache_folder = cache_home ? *cache_home / config.identifier / "webview" : data_folder / "webview-cache";
    std::error_code unknown;
    // The link names the running executable, so the extensions are looked for beside the program
    // whatever the working directory. If it cannot be read, the folder option keeps its default.
    auto program = std::filesystem::read_symlink("/proc/self/exe", unknown);
    if (!unknown)
        web.extensions_folder = program.parent_path() / WEB_EXTENSIONS_FOLDER;
    web.assets = config.assets;
    web.policy = config.policy;
    web.automation = config.automation;
    web.application_name = config.identifier;
    web.automation_view = [weak] { auto app = weak.lock(); return app ? app->automation_view() : nullptr; };
    impl->web = KESMOR_TRY(WebContext::create(std::move(web)));

    int width = config.icon_width, height = config.icon_height;
    // The pixels must be exactly four bytes each with no row padding: a 32 by 32 icon needs 32 *
    // 32 * 4 = 4096 bytes. Any other size leaves the icon null, and windows are made without it.
    // The cast makes the product a size_t rather than an int.
    if (width > 0 && height > 0 && config.default_icon_rgba.size() == static_cast<size_t>(width) * height * 4) {
        // g_bytes_new copies the pixels and the pixbuf keeps its own reference to the copy, so our
        // reference can be dropped and the configuration moved afterwards.
        GBytes* bytes = g_bytes_new(config.default_icon_rgba.data(), config.default_icon_rgba.size());
        impl->icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
        g_bytes_unref(bytes);
    }
    // Moved last, because the lines above still read the configuration.
    impl->config = std::move(config);
    return App(std::move(impl));
}

App::App(std::shared_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

Result<int> App::run()
{
    // Recorded before anything is posted, because the window methods assert that they run on this
    // thread.
    record_gtk_thread();
    // Started from the loop, so the windows and the hook see it running.
    post_to_gtk([app = *this]() mutable {
        auto started = app.m_impl->start(app);
        if (!started.ok()) {
            // The error cannot be returned from inside the loop, so it is stored and the loop is
            // ended; run picks it up below.
            app.m_impl->failure = started.release_error();
            gtk_main_quit();
        }
    });
    gtk_main();
    // Tasks still queued will never run; whoever waits on one is released.
    stop_gtk_queue();
    // A failed startup takes precedence over the exit status.
    if (m_impl->failure)
        return *m_impl->failure;
    return m_impl->exit_status;
}

Result<void> App::start()
{
    // Runs the same startup directly, without entering the loop, and hands the error to the caller
    // instead of storing it.
    record_gtk_thread();
    return m_impl->start(*this);
}

void App::exit(int status) const
{
    // The task holds Impl, so the status has somewhere to go even if the handles are gone by then.
    // It is written before the loop is told to quit, and run reads it after that.
    post_to_gtk([impl = m_impl, status] {
        impl->exit_status = status;
        gtk_main_quit();
    });
}

EventBus& App::events() const
{
    return *m_impl->events;
}

StateRegistry const& App::states() const
{
    return m_impl->states;
}

std::shared_ptr<Window> App::window(std::string_view label) const
{
    assert(on_gtk_thread());
    auto found = m_impl->windows.find(label);
    // The caller shares ownership, so the window object outlives its removal from the map for as
    // long as the pointer is held.
    return found == m_impl->windows.end() ? nullptr : found->second;
}

std::vector<std::string> App::window_labels() const
{
    assert(on_gtk_thread());
    std::vector<std::string> labels;
    for (auto const& [label, window] : m_impl->windows)
        labels.push_back(label);
    return labels;
}

Result<std::shared_ptr<Window>> App::create_window(WindowOptions options) const
{
    return m_impl->create_window(std::move(options));
}

Result<std::filesystem::path> App::app_local_data_folder() const
{
    std::error_code error;
    // An existing folder is no error here, so repeated calls are fine, and a folder deleted
    // meanwhile is made again.
    std::filesystem::create_directories(m_impl->data_folder, error);
    if (error)
        return Error { "cannot create " + m_impl->data_folder.string() + ": " + error.message() };
    return m_impl->data_folder;
}

HostConfig const& App::config() const
{
    return m_impl->config;
}

WeakApp App::weak() const
{
    WeakApp weak;
    weak.m_impl = m_impl;
    return weak;
}

std::optional<App> WeakApp::lock() const
{
    // Succeeds while some App or queued task still owns Impl, and the returned App then keeps it
    // alive.
    if (auto impl = m_impl.lock())
        return App(std::move(impl));
    return std::nullopt;
}

}
