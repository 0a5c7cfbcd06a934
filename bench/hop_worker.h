#pragma once

// A script message handler with reply that answers each message on a worker
// thread: the handler hands the message to the worker through a mutex and a
// condition variable, and the worker hands the answer back to the GTK thread
// through g_idle_add. These are the two thread hops that the program's inline
// commands make at the least (they run on one command thread, never on the
// GTK thread). The handler reads each message and writes each answer as the
// program must for any command: the request parsed into a JSON value, its
// command and arguments looked up, the answer built as a JSON value and
// written out. Used by the bare web view (bare_webview.cpp) and, in the
// program's own page, by the bridge's benchmark (bridge_round_trip_bench.cpp).

#include <glib.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace kesmor::bench {

// The answer's text to a message's text: {"ok":{"os":"linux"}} to a command
// with object arguments.
inline std::string hop_answer_to(char const* text)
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

class HopWorker {
public:
    HopWorker()
        : m_thread([this] { work(); })
    {
    }
    ~HopWorker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    HopWorker(HopWorker const&) = delete;
    HopWorker& operator=(HopWorker const&) = delete;

    // Answers the messages to the handler of that name, registered in the
    // page's main world, on this worker.
    void serve(WebKitUserContentManager* content, char const* name)
    {
        std::string signal = std::string("script-message-with-reply-received::") + name;
        g_signal_connect(content, signal.c_str(), G_CALLBACK(hand_over), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, name, nullptr);
    }

private:
    // One message on its way: the reply WebKit handed over, the context its
    // answer is made in, the message's text and, once the worker has written
    // it, the answer's.
    struct Message {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        char* text;
        std::string answer;
    };

    static gboolean hand_over(
        WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer worker) noexcept
    {
        auto* message = new Message { webkit_script_message_reply_ref(reply),
            JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), jsc_value_to_string(value), {} };
        static_cast<HopWorker*>(worker)->push(message);
        return TRUE;
    }

    static gboolean send_answer(gpointer data) noexcept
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

    void push(Message* message)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(message);
        }
        m_wake.notify_one();
    }

    // Takes messages in arrival order, writes each one's answer and hands it
    // back through g_idle_add.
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
            message->answer = hop_answer_to(message->text);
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

}
