// kesmor-accessibility: reads the desktop's accessibility tree for Kesmor.
//
// libatspi cannot share a process with an accessible GTK program: it uses
// the same connection to the accessibility bus as the program's own
// accessibility bridge, and while it waits for an answer it dispatches that
// connection on the waiting thread, so the bridge's handlers (which call
// into GTK) would run off the GTK thread. Here it has a process to itself.
//
// Requests come on standard input and answers go out on standard output, one
// JSON object per line (accessibility_protocol.h); the process ends with its
// input.

#include "accessibility_protocol.h"
#include "atspi_tree.h"

#include <atspi/atspi.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using nlohmann::json;
using namespace kesmor::platform;

struct Helper {
    bool connected = false;
    FILE* answers = nullptr;
};

json answer_to(json const& request, bool connected)
{
    if (!connected)
        return { { "error", "the accessibility bus is not running" } };
    auto text = [&](char const* key) {
        auto found = request.find(key);
        return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    auto limit = [&] {
        auto found = request.find("limit");
        return found != request.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
    };
    auto op = text("op");
    if (op == "focused") {
        auto element = atspi_tree::focused_element(text("foreground"));
        return { { "element", element ? json(*element) : json(nullptr) } };
    }
    if (op == "invoke")
        return { { "outcome", atspi_tree::invoke_element(text("foreground"), text("name"), text("type")) } };
    if (op == "read" || op == "read_first_named") {
        auto lines = op == "read" ? atspi_tree::read_window(text("title"), limit())
                                  : atspi_tree::read_first_named_window(limit());
        return { { "lines", lines ? json(*lines) : json(nullptr) } };
    }
    return { { "error", "unknown request: " + op } };
}

void quit(Helper const& helper)
{
    if (helper.connected)
        atspi_event_quit();
    else
        std::exit(0);
}

gboolean on_request(GIOChannel* channel, GIOCondition, gpointer data)
{
    auto& helper = *static_cast<Helper*>(data);
    gchar* line = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, &error);
    if (error)
        g_error_free(error);
    if (status == G_IO_STATUS_AGAIN)
        return G_SOURCE_CONTINUE;
    if (status != G_IO_STATUS_NORMAL || !line) {
        g_free(line);
        quit(helper);
        return G_SOURCE_REMOVE;
    }
    json request = json::parse(std::string(line, length), nullptr, false);
    g_free(line);
    json answer;
    try {
        answer = request.is_object() ? answer_to(request, helper.connected) : json { { "error", "the request is not JSON" } };
    } catch (std::exception const& failure) {
        answer = { { "error", failure.what() } };
    }
    auto text = answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    if (std::fwrite(text.data(), 1, text.size(), helper.answers) != text.size() || std::fflush(helper.answers) != 0) {
        quit(helper);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

}

int main()
{
    // Kesmor's end of the pipes closes when it ends, however it ends, and the
    // helper ends with its input.
    std::signal(SIGPIPE, SIG_IGN);

    // The answers keep standard output to themselves: anything a library
    // prints goes to standard error.
    int answers_fd = dup(STDOUT_FILENO);
    if (answers_fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return 1;
    Helper helper;
    helper.answers = fdopen(answers_fd, "w");
    if (!helper.answers)
        return 1;
    helper.connected = atspi_tree::connect();

    GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
    g_io_channel_set_encoding(input, nullptr, nullptr);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_request, &helper);
    if (helper.connected) {
        // libatspi's own loop: while it runs, an application that once let a
        // call time out is asked no more until it answers a ping.
        atspi_event_main();
    } else {
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        g_main_loop_run(loop);
    }
    g_io_channel_unref(input);
    return 0;
}
