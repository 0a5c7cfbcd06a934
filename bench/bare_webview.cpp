// The bare web views the program's bridge is measured against: a GTK window,
// a web view showing a page of a custom scheme, and two script message
// handlers with reply that answer every message with the same JSON value. The
// page sends and reads its messages as the program's pages do (a JSON text
// each way), and the handlers read each message and write each answer as the
// program must for any command: the request parsed into a JSON value, its
// command and arguments looked up, the answer built as a JSON value and
// written out. Nothing of the program is linked in.
//
// "bare" answers in the handler itself: the plain web view. "hop" hands each
// message to a worker thread and back (hop_worker.h): the two thread hops
// that the program's inline commands make at the least. The rows of this
// program are hop's, each beside bare's time for the same calls, measured in
// the same iterations, turn about with hop's: what the hops cost. The
// bridge's own rows are measured against the same hop handler in the
// program's page (bridge_round_trip_bench.cpp), which make bench runs turn
// about with this program: the times of this page, whose heap holds next to
// nothing, beside the program's, show what the application's heap adds to
// every round trip whatever handler answers it.
//
// Started with --automation, the program is no benchmark: it allows WebKit's
// automation and hands its view to the WebDriver session that started it,
// so that both views can also be driven from outside, as the end-to-end tests
// drive the program (bench/bridge_webdriver.mjs).

#include "hop_worker.h"
#include "round_trips.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <benchmark/benchmark.h>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace {

using namespace kesmor::bench;

constexpr char const* PAGE = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><script>"
                             "const send = (handler, cmd, args) => window.webkit.messageHandlers[handler]"
                             ".postMessage(JSON.stringify({ cmd, args })).then(JSON.parse);"
                             "globalThis.call = (cmd, args = {}) => send('bare', cmd, args);"
                             "globalThis.hop = (cmd, args = {}) => send('hop', cmd, args);"
                             "</script></body></html>";
constexpr char const* PLAIN_CALL = "call('get_os_info')";
constexpr char const* HOP_CALL = "hop('get_os_info')";

void serve_page(WebKitURISchemeRequest* request, gpointer) noexcept
{
    GInputStream* stream = g_memory_input_stream_new_from_data(PAGE, static_cast<gssize>(std::strlen(PAGE)), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(PAGE)), "text/html");
    g_object_unref(stream);
}

gboolean answer(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) noexcept
{
    char* text = jsc_value_to_string(message);
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), hop_answer_to(text).c_str());
    g_free(text);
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

WebKitWebView* hand_over_view(WebKitAutomationSession*, gpointer view) noexcept
{
    return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) noexcept
{
    g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), view);
}

enum class Automation { Off, On };

struct BareWebView {
    HopWorker worker;
    GtkWidget* window;
    WebKitWebView* view;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);

    explicit BareWebView(Automation automation = Automation::Off)
    {
        gtk_init(nullptr, nullptr);
        WebKitWebContext* context = webkit_web_context_new();
        webkit_web_context_register_uri_scheme(context, "bare", serve_page, nullptr, nullptr);
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(answer), nullptr);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
        worker.serve(content, "hop");
        bool automated = automation == Automation::On;
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
            content, "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
        if (automated) {
            webkit_web_context_set_automation_allowed(context, TRUE);
            g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
        }
        g_object_unref(context);
        g_object_unref(content);
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 720, 500);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
        webkit_web_view_load_uri(view, "bare://page/index.html");
        if (automated)
            return;
        // Ready once the page's script has run.
        for (int tries = 0; evaluate("return typeof globalThis.hop === 'function' ? 1 : 0;") != 1; ++tries) {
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

void BM_BareViewAwaitedRoundTrips(benchmark::State& state)
{
    measure_round_trips_beside(state, awaited_round_trips(HOP_CALL), awaited_round_trips(PLAIN_CALL), "baseline_ms",
        [](std::string const& script) { return bare().evaluate(script); });
}
BENCHMARK(BM_BareViewAwaitedRoundTrips)->Iterations(AWAITED_ITERATIONS)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BareViewRoundTripsInFlight(benchmark::State& state)
{
    measure_round_trips_beside(state, round_trips_in_flight(HOP_CALL), round_trips_in_flight(PLAIN_CALL),
        "baseline_ms", [](std::string const& script) { return bare().evaluate(script); });
}
BENCHMARK(BM_BareViewRoundTripsInFlight)->Iterations(IN_FLIGHT_ITERATIONS)->UseManualTime()->Unit(benchmark::kMillisecond);

// Shows the view for a WebDriver session until the window is closed or the
// driver ends the process.
int run_automated()
{
    BareWebView shown(Automation::On);
    g_signal_connect(shown.window, "destroy",
        G_CALLBACK(+[](GtkWidget*, gpointer loop) noexcept { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }),
        shown.loop);
    g_main_loop_run(shown.loop);
    return 0;
}

}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation")
            return run_automated();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
