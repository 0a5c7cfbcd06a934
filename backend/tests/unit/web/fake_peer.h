#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kesmor::testing {

// An HTTP server on loopback for one test, reached as http://localhost:<port>.
// Tests add routes with get() and post() before the first request; every
// request to a route is recorded before its handler runs.
class FakePeer {
public:
    struct Request {
        std::string method;
        std::string target; // path and query, as sent
        std::string path;
        httplib::Headers headers;
        std::string body;
    };

    FakePeer()
    {
        // The socket listens from here on, so requests wait in its queue until
        // the thread below serves them.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // A stop() that comes before the loop runs is lost, and the join in
        // the destructor would then wait for ever.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FakePeer(FakePeer const&) = delete;
    FakePeer& operator=(FakePeer const&) = delete;
    ~FakePeer()
    {
        m_server.stop();
        m_thread.join();
    }

    using Handler = std::function<void(httplib::Request const&, httplib::Response&)>;

    void get(std::string const& path, Handler handler) { m_server.Get(path, recorded(std::move(handler))); }
    void post(std::string const& path, Handler handler) { m_server.Post(path, recorded(std::move(handler))); }

    // A route that always answers with this status and body.
    void answer(std::string const& method, std::string const& path, int status, std::string body,
        std::string content_type = "application/json")
    {
        auto handler = [=](httplib::Request const&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, content_type.c_str());
        };
        method == "POST" ? post(path, handler) : get(path, handler);
    }

    std::string url() const { return "http://localhost:" + std::to_string(m_port); }

    std::vector<Request> requests() const
    {
        std::lock_guard guard(m_mutex);
        return m_requests;
    }

private:
    Handler recorded(Handler handler)
    {
        return [this, handler = std::move(handler)](httplib::Request const& req, httplib::Response& res) {
            {
                std::lock_guard guard(m_mutex);
                m_requests.push_back({ req.method, req.target, req.path, req.headers, req.body });
            }
            handler(req, res);
        };
    }

    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
};

}
