#pragma once

#include "temp_dir.h"

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace kesmor::testing {

// An HTTPS server on loopback for one test, reached as https://localhost:<port>
// with a certificate made for it (an EC key, self-signed, for localhost and
// 127.0.0.1), which clients trust through ca_file(). Routes are added before
// the first request.
class HttpsPeer {
public:
    HttpsPeer();
    HttpsPeer(HttpsPeer const&) = delete;
    HttpsPeer& operator=(HttpsPeer const&) = delete;
    ~HttpsPeer();

    using Handler = std::function<void(httplib::Request const&, httplib::Response&)>;
    void get(std::string const& path, Handler handler) { m_server->Get(path, std::move(handler)); }

    std::string url() const { return "https://localhost:" + std::to_string(m_port); }
    int port() const { return m_port; }
    std::filesystem::path ca_file() const { return m_folder / "cert.pem"; }

private:
    TempDir m_folder;
    std::unique_ptr<httplib::SSLServer> m_server;
    int m_port = 0;
    std::thread m_thread;
};

}
