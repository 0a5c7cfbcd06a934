// The settings window opened from the spotlight's page: the time from the
// open_settings_window command to the first contentful paint of the settings
// page, in the program's own application built in this process.
//
// Baseline: a bare web view window (GTK and WebKit only) showing the same
// settings page, byte for byte, on the same app:// scheme registered the same
// way, from a scheme handler that serves the packaged files and a bridge that
// answers every message with null. Its view shares the web process of a view
// already loaded, as the program's settings window shares the spotlight's, so
// the figure is what the program adds to what a web view must do anyway.
// Needs a display (make bench runs inside the private desktop).

#include "app_context.h"
#include "bench_program.h"
#include "host/asset_table.h"
#include "host/gtk_thread.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace kesmor;
using Clock = std::chrono::system_clock;

// Resolves with the epoch time, in milliseconds, of the page's first
// contentful paint, once there is one. The page's clock and this process's
// are the same system clock.
constexpr char const* FIRST_PAINT = R"(
    const paint = () => performance.getEntriesByType('paint').find((entry) => entry.name === 'first-contentful-paint');
    const entry = paint() ?? await new Promise((resolve) => {
      new PerformanceObserver((list, observer) => {
        const found = list.getEntries().find((entry) => entry.name === 'first-contentful-paint');
        if (found) { observer.disconnect(); resolve(found); }
      }).observe({ type: 'paint' });
    });
    return performance.timeOrigin + entry.startTime;)";

double epoch_ms(Clock::time_point time)
{
    return std::chrono::duration<double, std::milli>(time.time_since_epoch()).count();
}

bench::BenchProgram& program()
{
    static bench::BenchProgram p("settings");
    return p;
}

// One opening of the program's settings window from the spotlight's page, in
// seconds to its page's first contentful paint; nothing when it failed.
std::optional<double> open_program_window()
{
    auto& p = program();
    auto requested = Clock::now();
    if (!p.program->invoke(*p.search, "open_settings_window").ok())
        return std::nullopt;
    std::shared_ptr<host::Window> settings;
    bool committed = p.program->until([&] {
        settings = p.program->window("settings");
        return settings && !settings->url().empty();
    }, 30s);
    auto painted = committed ? p.program->eval(*settings, FIRST_PAINT, 30s) : Result<nlohmann::json>(Error { "" });
    if (settings) {
        settings->destroy();
        p.program->until([&] { return !p.program->window("settings"); }, 10s);
    }
    if (!painted.ok() || !painted.value().is_number())
        return std::nullopt;
    return (painted.value().get<double>() - epoch_ms(requested)) / 1000;
}

// The bare web view windows of the baseline, on a context of their own.
struct Bare {
    WebKitWebContext* context = nullptr;
    // Loaded once and kept: the web process the windows' views share.
    WebKitWebView* first = nullptr;
    host::AssetTable const& assets = config::packaged_assets();

    Bare()
    {
        program();  // GTK is initialised by the program's application
        context = webkit_web_context_new();
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_register_uri_scheme(context, "app", serve, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "app");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
        webkit_security_manager_register_uri_scheme_as_local(security, "app");
        first = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(context)));
        webkit_web_view_load_html(first, "<!doctype html><p>ready</p>", "app://localhost/");
        if (!host::iterate_gtk_until([&] { return !webkit_web_view_is_loading(first); }, 30s))
            throw std::runtime_error("the bare view did not load");
    }

    ~Bare()
    {
        g_object_unref(first);
        g_object_unref(context);
    }

    static void serve(WebKitURISchemeRequest* request, gpointer data) noexcept
    {
        auto& table = static_cast<Bare*>(data)->assets;
        char const* path = webkit_uri_scheme_request_get_path(request);
        auto key = host::resolve_asset_key(table, path ? path : "/");
        auto const* entry = key.empty() ? nullptr : table.find(key);
        auto bytes = entry ? table.read(*entry) : Result<std::string>(Error { "not packaged" });
        if (!bytes.ok()) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, bytes.error().message.c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        GBytes* body = g_bytes_new(bytes.value().data(), bytes.value().size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
        std::string media_type(entry->media_type);
        webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", media_type.c_str());
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(body);
    }

    static gboolean answer(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) noexcept
    {
        JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), R"({"ok":null})");
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        return TRUE;
    }

    static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer committed) noexcept
    {
        if (event == WEBKIT_LOAD_COMMITTED)
            *static_cast<bool*>(committed) = true;
    }

    // A window of the settings window's size showing the settings page;
    // committed is set once its document is there.
    GtkWidget* open(bool& committed)
    {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        g_signal_connect(content, "script-message-with-reply-received::kesmor", G_CALLBACK(answer), nullptr);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "kesmor", nullptr);
        WebKitUserScript* label = webkit_user_script_new("globalThis.__KESMOR_WINDOW_LABEL__ = \"settings\";",
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, label);
        webkit_user_script_unref(label);
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
        GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "user-content-manager", content,
            "settings", settings, nullptr));
        g_object_unref(content);
        g_object_unref(settings);
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 1000, 600);
        gtk_container_add(GTK_CONTAINER(window), view);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &committed);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/settings");
        gtk_widget_show_all(window);
        return window;
    }
};

struct Evaluation {
    std::optional<double> value;
    bool done = false;
};

void on_painted(GObject* view, GAsyncResult* result, gpointer data) noexcept
{
    auto& evaluation = *static_cast<Evaluation*>(data);
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
        if (jsc_value_is_number(value))
            evaluation.value = jsc_value_to_double(value);
        g_object_unref(value);
    }
    evaluation.done = true;
}

// One opening of a bare window, timed as the program's is.
std::optional<double> open_bare_window()
{
    static Bare bare;
    auto requested = Clock::now();
    bool committed = false;
    GtkWidget* window = bare.open(committed);
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
    host::iterate_gtk_until([&] { return committed; }, 30s);
    Evaluation evaluation;
    if (committed) {
        webkit_web_view_call_async_javascript_function(view, FIRST_PAINT, -1, nullptr, nullptr, nullptr, nullptr, on_painted, &evaluation);
        host::iterate_gtk_until([&] { return evaluation.done; }, 30s);
    }
    g_signal_handlers_disconnect_by_data(view, &committed);
    gtk_widget_destroy(window);
    if (!evaluation.value)
        return std::nullopt;
    return (*evaluation.value - epoch_ms(requested)) / 1000;
}

// The two are measured in alternation, each opening after the other's window
// has gone and the loop has rested, so that a machine whose load changes
// during the run weighs on both alike: the program's benchmark measures both,
// and the baseline's reports the bare openings measured beside it.
constexpr int ROUNDS = 12;
std::vector<double> bare_openings;

void rest()
{
    host::iterate_gtk_until([] { return false; }, 300ms);
}

void BM_OpenSettingsWindow(benchmark::State& state)
{
    for (auto _ : state) {
        auto own = open_program_window();
        rest();
        auto bare = open_bare_window();
        rest();
        if (!own || !bare) {
            state.SkipWithError(own ? "the bare settings page did not paint" : "the settings page did not paint");
            break;
        }
        state.SetIterationTime(*own);
        bare_openings.push_back(*bare);
    }
}
BENCHMARK(BM_OpenSettingsWindow)->Iterations(ROUNDS)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenSettingsWindow_Baseline(benchmark::State& state)
{
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == bare_openings.size()) {
            state.SkipWithError("the program's benchmark did not run");
            break;
        }
        state.SetIterationTime(bare_openings[next++]);
    }
}
BENCHMARK(BM_OpenSettingsWindow_Baseline)->Iterations(ROUNDS)->UseManualTime()->Unit(benchmark::kMillisecond);

}
