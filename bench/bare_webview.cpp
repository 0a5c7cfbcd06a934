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
// message to a worker thread through a mutex and a condition variable, and
// the worker hands the answer back to the GTK thread through g_idle_add: the
// two thread hops that the program's inline commands make at the least (they
// run on one command thread, never on the GTK thread). The rows of this
// program are hop's, which the bridge's own rows are measured against; each
// carries plain_view_ms, bare's time for the same calls measured in the same
// iterations, turn about with hop's.
//
// Started with --automation, the program is no benchmark: it allows WebKit's
// automation and hands its view to the WebDriver session that started it,
// so that both views can also be driven from outside, as the end-to-end tests
// drive the program (bench/bridge_webdriver.mjs).

#include "round_trips.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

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

// The answer's text to a message's text: {"ok":{"os":"linux"}} to a command
// with object arguments.
std::string answer_to(char const* text)
{
    auto message = nlohmann::json::parse(text, nullptr, false);
    nlohmann::json answer;
    auto command = message.is_object() ? message.find("cmd") : message.end();
    auto args = message.is_object() ? message.find("args") : message.end();
    if (command == message.end() || !command->is_string() || args == message.end() || !args->is_object())
        answer["err"] = "malformed bridge message";
    else
        answer["ok"] = { { "os", "linux" } };
    return answer.dump();
}

gboolean answer(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) noexcept
{
    char* text = jsc_value_to_string(message);
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), answer_to(text).c_str());
    g_free(text);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

// One message on its way: the reply WebKit handed over, the context its
// answer is made in, the message's text and, once the worker has written it,
// the answer's.
struct Message {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    char* text;
    std::string answer;
};

gboolean send_answer(gpointer data) noexcept
{
    auto* message = static_cast<Message*>(data);
    JSCValue* value = jsc_value_new_string(message->context, message->answer.c_str());
    webkit_script_message_reply_return_value(message->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(message->reply);
    g_object_unref(message->context);
    g_free(message->text);
    delete message;
    return G_SOURCE_REMOVE;
}

// The worker thread of hop: takes messages in arrival order, writes each
// one's answer and hands it back through g_idle_add.
class Worker {
public:
    Worker()
        : m_thread([this] { work(); })
    {
    }
    ~Worker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    void push(Message* message)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(message);
        }
        m_wake.notify_one();
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            auto* message = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            message->answer = answer_to(message->text);
            g_idle_add(send_answer, message);
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Message*> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};

gboolean hand_to_worker(
    WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) noexcept
{
    auto* message = new Message { webkit_script_message_reply_ref(reply),
        JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), jsc_value_to_string(value), {} };
    static_cast<Worker*>(data)->push(message);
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
    Worker worker;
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
        g_signal_connect(content, "script-message-with-reply-received::hop", G_CALLBACK(hand_to_worker), &worker);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "hop", nullptr);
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

void BM_AwaitedRoundTrips_Baseline(benchmark::State& state)
{
    measure_round_trips_beside(state, awaited_round_trips(HOP_CALL), awaited_round_trips(PLAIN_CALL), "plain_view_ms",
        [](std::string const& script) { return bare().evaluate(script); });
}
BENCHMARK(BM_AwaitedRoundTrips_Baseline)->Iterations(AWAITED_ITERATIONS)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RoundTripsInFlight_Baseline(benchmark::State& state)
{
    measure_round_trips_beside(state, round_trips_in_flight(HOP_CALL), round_trips_in_flight(PLAIN_CALL),
        "plain_view_ms", [](std::string const& script) { return bare().evaluate(script); });
}
BENCHMARK(BM_RoundTripsInFlight_Baseline)->Iterations(IN_FLIGHT_ITERATIONS)->UseManualTime()->Unit(benchmark::kMillisecond);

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
