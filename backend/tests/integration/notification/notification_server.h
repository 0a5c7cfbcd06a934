#pragma once

// A notification server of the tests' own: python-dbusmock's notification
// daemon on a private session bus, which logs every call it receives.

#include "child_process.h"
#include "file_text.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kesmor::platform {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::run_command;
using testing::TempDir;
using testing::wait_until;

// A session bus of the tests' own, with no service activation, so that only
// the recording notification server below can answer. It lasts as long as the
// process: the connection this process makes to the session bus is made once.
struct PrivateBus {
    TempDir root;
    std::filesystem::path socket = root / "bus";
    std::optional<ChildProcess> daemon;

    PrivateBus()
    {
        std::ofstream(root / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << socket.string()
            << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        daemon.emplace(ChildProcess::Options {
            .argv = { "dbus-daemon", "--config-file=" + (root / "bus.conf").string(), "--nofork", "--nopidfile" },
            .output_folder = root / "bus-output" });
    }
};

class NotificationServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static PrivateBus bus;
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(bus.socket); }, 10s))
            << bus.daemon->standard_error();
        // libnotify in this process and the programs the tests start talk to
        // the private bus; programs started by later suites get the desktop's
        // again.
        if (char const* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            s_desktop_bus = address;
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus.socket.string()).c_str(), 1);
    }

    static void TearDownTestSuite()
    {
        if (s_desktop_bus)
            setenv("DBUS_SESSION_BUS_ADDRESS", s_desktop_bus->c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    static bool server_present()
    {
        auto answer = run_command(
            { "gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.Notifications" });
        return answer.status == 0 && answer.output == "(true,)";
    }

    // Starts the recording server with the given capabilities; it logs every
    // call with its arguments.
    void start_server(std::string const& capabilities)
    {
        m_log = m_folder / "calls.log";
        m_server.emplace(
            ChildProcess::Options { .argv = { "/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon",
                                        "-l", m_log.string(), "-p", "{\"capabilities\": \"" + capabilities + "\"}" },
                .output_folder = m_folder / "server-output" });
        ASSERT_TRUE(wait_until(server_present, 20s)) << m_server->standard_error();
    }

    void TearDown() override
    {
        m_server.reset();
        EXPECT_TRUE(wait_until([] { return !server_present(); }, 10s));
    }

    // The logged Notify call, once it arrived.
    std::string notify_call()
    {
        auto calls = notify_calls(1);
        return calls.empty() ? std::string() : calls.front();
    }

    // The logged Notify calls in their order, once count of them arrived (or
    // those that did within the limit).
    std::vector<std::string> notify_calls(std::size_t count)
    {
        std::vector<std::string> calls;
        wait_until(
            [&] {
                calls.clear();
                std::istringstream log(testing::file_text(m_log));
                for (std::string line; std::getline(log, line);)
                    if (line.find(" Notify ") != std::string::npos)
                        calls.push_back(line);
                return calls.size() >= count;
            },
            10s);
        return calls;
    }

    static inline std::optional<std::string> s_desktop_bus;
    TempDir m_folder;
    std::filesystem::path m_log;
    std::optional<ChildProcess> m_server;
};

}
