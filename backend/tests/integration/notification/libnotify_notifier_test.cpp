#include "platform/notifier.h"
#include "platform/system_platform.h"

#include "child_process.h"
#include "file_text.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kesmor::platform {
namespace {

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
        std::string line;
        wait_until(
            [&] {
                std::istringstream log(testing::file_text(m_log));
                while (std::getline(log, line))
                    if (line.find(" Notify ") != std::string::npos)
                        return true;
                return false;
            },
            10s);
        return line;
    }

    static inline std::optional<std::string> s_desktop_bus;
    TempDir m_folder;
    std::filesystem::path m_log;
    std::optional<ChildProcess> m_server;
};

TEST_F(NotificationServer, ReceivesTheTitleAsItIsAndTheBodyEscapedForMarkup)
{
    start_server("body body-markup");
    auto notifier = make_notifier("Kesmor");
    auto shown = notifier->show({ "Tom & Jerry <3", "Use <b>bold</b> & \"quotes\"" });
    ASSERT_TRUE(shown.ok()) << shown.error().message;
    auto call = notify_call();
    EXPECT_NE(call.find("\"Kesmor\""), std::string::npos) << call;
    EXPECT_NE(call.find("\"Tom & Jerry <3\""), std::string::npos) << call;
    EXPECT_NE(call.find("\"Use &lt;b&gt;bold&lt;/b&gt; &amp; &quot;quotes&quot;\""), std::string::npos) << call;
}

TEST_F(NotificationServer, SendsTheBodyAsItIsToAServerWithoutMarkup)
{
    start_server("body");
    auto notifier = make_notifier("Kesmor");
    auto shown = notifier->show({ "Resposta pronta", "a < b & \xff c" });
    ASSERT_TRUE(shown.ok()) << shown.error().message;
    auto call = notify_call();
    EXPECT_NE(call.find("\"Resposta pronta\""), std::string::npos) << call;
    EXPECT_NE(call.find("\"a < b & \xef\xbf\xbd c\""), std::string::npos) << "invalid UTF-8 is replaced: " << call;
}

TEST_F(NotificationServer, FailsWithTheBusTextWhenNoServerRuns)
{
    auto notifier = make_notifier("Kesmor");
    auto shown = notifier->show({ "title", "body" });
    ASSERT_FALSE(shown.ok());
    EXPECT_TRUE(shown.error().message.starts_with("GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown"))
        << shown.error().message;
}

}
}
