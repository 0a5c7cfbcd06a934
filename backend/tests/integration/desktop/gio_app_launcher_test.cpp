#include "gtk_tool_host.h"

#include "platform/app_launcher.h"
#include "platform/system_platform.h"

#include "child_process.h"
#include "file_text.h"
#include "scoped_environment.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kesmor::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// A desktop of the test's own: one desktop entry and one program on PATH,
// both starting a copy of sleep under a name no other process has, which the
// test then looks at from outside.
class AppLaunchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static TempDir root;
        s_probe = "ksm" + std::to_string(::getpid() % 100000) + "probe";
        auto bin = root / "bin";
        fs::create_directories(bin);
        s_sleeper = bin / s_probe;
        fs::copy_file("/bin/sleep", s_sleeper);
        auto launcher = bin / "ksm-launch-probe";
        std::ofstream(launcher) << "#!/bin/sh\nexec " << s_sleeper.string() << " 30\n";
        ::chmod(launcher.c_str(), 0755);
        fs::create_directories(root / "data/applications");
        std::ofstream(root / "data/applications/kesmor-probe.desktop")
            << "[Desktop Entry]\nType=Application\nName=Kesmor Probe\nExec=" << s_sleeper.string() << " 30\n";

        // GIO reads the folders once, at its first use in this process.
        char const* path = std::getenv("PATH");
        s_environment.emplace(std::map<std::string, std::string> { { "XDG_DATA_HOME", (root / "data").string() },
            { "XDG_DATA_DIRS", (root / "none").string() },
            { "PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin") } });
    }

    static void TearDownTestSuite() { s_environment.reset(); }

    AppLaunchTest()
    {
        host.tools.context.app_launcher = launcher.get();
        // What the program hands its children: SIGPIPE ignored, and a
        // descriptor that a careless library left open across exec.
        m_previous = std::signal(SIGPIPE, SIG_IGN);
        m_leaked = ::open("/dev/null", O_RDONLY);
    }

    ~AppLaunchTest() override
    {
        ::close(m_leaked);
        std::signal(SIGPIPE, m_previous);
        if (auto pid = probe())
            ::kill(*pid, SIGKILL);
    }

    // The copy of sleep, once it runs.
    static std::optional<pid_t> probe()
    {
        auto found = run_command({ "pgrep", "-x", s_probe });
        if (found.status != 0)
            return std::nullopt;
        return static_cast<pid_t>(std::stoi(found.output));
    }

    static std::string status_field(pid_t pid, std::string const& field)
    {
        std::istringstream status(file_text("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.starts_with(field + ":\t"))
                return line.substr(field.size() + 2);
        return "";
    }

    // Launches by the name and checks what the application started with.
    void expect_started(std::string const& name)
    {
        EXPECT_EQ(host.answer("app_launch", { { "name", name } }), "**✅ Aplicativo lançado com sucesso**") << name;
        std::optional<pid_t> pid;
        ASSERT_TRUE(wait_until([&] { return (pid = probe()).has_value(); }, 10s)) << name << " started nothing";

        std::vector<std::string> descriptors;
        for (auto const& entry : fs::directory_iterator("/proc/" + std::to_string(*pid) + "/fd"))
            descriptors.push_back(entry.path().filename().string());
        std::sort(descriptors.begin(), descriptors.end());
        EXPECT_EQ(descriptors, (std::vector<std::string> { "0", "1", "2" })) << name;
        // The standard signals, 1 to 31: the C library keeps its two
        // internal real-time signals (32 and 33) out of reach, so they stay
        // as this process got them.
        EXPECT_EQ(std::stoull(status_field(*pid, "SigIgn"), nullptr, 16) & 0x7fffffffu, 0u) << name;
        EXPECT_EQ(std::stoull(status_field(*pid, "SigBlk"), nullptr, 16), 0u) << name;
        EXPECT_NE(status_field(*pid, "PPid"), std::to_string(::getpid())) << "started detached: " << name;

        ::kill(*pid, SIGKILL);
        EXPECT_TRUE(wait_until([] { return !probe(); }, 10s));
        auto children = run_command({ "ps", "-o", "stat=,comm=", "--ppid", std::to_string(::getpid()) });
        std::istringstream lines(children.output);
        for (std::string line; std::getline(lines, line);)
            EXPECT_FALSE(line.starts_with('Z')) << "left to reap: " << line;
    }

    static inline std::string s_probe;
    static inline fs::path s_sleeper;
    static inline std::optional<ScopedEnvironment> s_environment;
    GtkToolHost host;
    std::unique_ptr<platform::AppLauncher> launcher = platform::make_app_launcher();

private:
    void (*m_previous)(int) = SIG_DFL;
    int m_leaked = -1;
};

TEST_F(AppLaunchTest, StartsADesktopEntryByItsId)
{
    expect_started("kesmor-probe");
    expect_started("kesmor-probe.desktop");
}

TEST_F(AppLaunchTest, StartsADesktopEntryByItsNameInAnyLetterCase)
{
    expect_started("KESMOR probe");
}

TEST_F(AppLaunchTest, StartsAProgramOnPath)
{
    expect_started("ksm-launch-probe");
    expect_started((s_sleeper.parent_path() / "ksm-launch-probe").string());
}

TEST_F(AppLaunchTest, FailsForANameThatIsNothing)
{
    EXPECT_EQ(host.answer("app_launch", { { "name", "kesmor-no-such-app" } }),
        "Failed to launch: no application or program is named kesmor-no-such-app");
    EXPECT_TRUE(host.answer("app_launch", { { "name", "/nonexistent/kesmor-app" } }).starts_with("Failed to launch: "));
    // The name is one program's name, never a command line.
    EXPECT_EQ(host.answer("app_launch", { { "name", "ksm-launch-probe $(true)" } }),
        "Failed to launch: no application or program is named ksm-launch-probe $(true)");
}

}
}
