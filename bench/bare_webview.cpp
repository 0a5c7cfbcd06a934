// The bare web view the program's bridge is measured against: a GTK window,
// a web view showing a page of a custom scheme, and a script message handler
// with reply that answers every message with a fixed JSON text. The page
// sends and reads its messages as the program's pages do (a JSON text each
// way). Nothing of the program is linked in.

#include "round_trips.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <stdexcept>

namespace {

using namespace kesmor::bench;

constexpr char const* PAGE = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><script>"
                             "globalThis.call = (cmd, args = {}) => window.webkit.messageHandlers.bare"
                             ".postMessage(JSON.stringify({ cmd, args })).then(JSON.parse);"
                             "</script></body></html>";
constexpr char const* ANSWER = R"({"ok":{"os":"linux"}})";
constexpr char const* CALL = "call('get_os_info')";

void serve_page(WebKitURISchemeRequest* request, gpointer) noexcept
{
    GInputStream* stream = g_memory_input_stream_new_from_data(PAGE, static_cast<gssize>(std::strlen(PAGE)), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(PAGE)), "text/html");
    g_object_unref(stream);
}

gboolean answer(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) noexcept
{
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), ANSWER);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

struct Evaluation {
    GMainLoop* loop;
    double value = -1;
};

void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) noexcept
{
    auto& evaluation = *static_cast<Evaluation*>(data);
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
        if (jsc_value_is_number(value))
            evaluation.value = jsc_value_to_double(value);
        g_object_unref(value);
    }
    g_main_loop_quit(evaluation.loop);
}

struct BareWebView {
    GtkWidget* window;
    WebKitWebView* view;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);

    BareWebView()
    {
        gtk_init(nullptr, nullptr);
        WebKitWebContext* context = webkit_web_context_new();
        webkit_web_context_register_uri_scheme(context, "bare", serve_page, nullptr, nullptr);
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(answer), nullptr);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
        g_object_unref(context);
        g_object_unref(content);
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 720, 500);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
        webkit_web_view_load_uri(view, "bare://page/index.html");
        // Ready once the page's script has run.
        for (int tries = 0; evaluate("return typeof globalThis.call === 'function' ? 1 : 0;") != 1; ++tries) {
            if (tries == 600)
                throw std::runtime_error("the bare page did not load");
            g_usleep(50'000);
        }
    }

    ~BareWebView()
    {
        gtk_widget_destroy(window);
        g_main_loop_unref(loop);
    }

    double evaluate(std::string const& body)
    {
        Evaluation evaluation { loop };
        webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            on_evaluated, &evaluation);
        g_main_loop_run(loop);
        return evaluation.value;
    }
};

BareWebView& bare()
{
    static BareWebView b;
    return b;
}

void BM_AwaitedRoundTrips_Baseline(benchmark::State& state)
{
    measure_round_trips(state, awaited_round_trips(CALL), [](std::string const& script) { return bare().evaluate(script); });
}
BENCHMARK(BM_AwaitedRoundTrips_Baseline)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RoundTripsInFlight_Baseline(benchmark::State& state)
{
    measure_round_trips(state, round_trips_in_flight(CALL), [](std::string const& script) { return bare().evaluate(script); });
}
BENCHMARK(BM_RoundTripsInFlight_Baseline)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}
