// The tray icon of the real program, seen and clicked through a notification
// area of the test's own on the session bus (status_notifier_host.py).

#include "child_process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace kesmor::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string const HOST_SCRIPT = std::string(KESMOR_SOURCE_DIR) + "/backend/tests/integration/spotlight/status_notifier_host.py";

// Runs the script for one subcommand and waits for it to end. Only "watch" is long-lived and is
// therefore started as a child process instead.
CommandOutput host(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), { "/usr/bin/python3", HOST_SCRIPT });
    return run_command(arguments);
}

// Two processes work together here: the watcher plays the notification area and writes what
// registers with it to the items file, and the program under test registers its icon there. The
// fixture reads the icon's name and path from that file and passes them to further runs of the
// script, which describe or click the icon. The program's home and XDG folders all lie under root,
// so each test starts from an empty profile.
class TrayOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<std::string> argv { "/usr/bin/python3", HOST_SCRIPT, "watch", (root / "items").string() };
        if (refuse_first)
            argv.push_back("--refuse-first");
        watcher.emplace(ChildProcess::Options { .argv = argv, .output_folder = root / "watcher" });
        // The program is started only once a watcher is on the bus, so that its first registration
        // finds somebody to answer it.
        ASSERT_TRUE(wait_until([&] { return host({ "has-watcher" }).output == "yes"; }, 10s));
        program.emplace(ChildProcess::Options { .argv = { KESMOR_PROGRAM },
            .env = { { "HOME", (root / "home").string() }, { "XDG_DATA_HOME", (root / "data").string() },
                { "XDG_CONFIG_HOME", (root / "config").string() }, { "XDG_CACHE_HOME", (root / "cache").string() } },
            .output_folder = root / "output" });
        ASSERT_TRUE(wait_until([&] { return registered(); }, 30s)) << program->standard_error();
    }

    // Reads the first two words of the items file. While the file is missing or holds fewer than
    // two words the extraction fails, item stays untouched and the caller polls again.
    bool registered()
    {
        std::ifstream in(root / "items");
        std::string name, path;
        if (!(in >> name >> path))
            return false;
        item = { name, path };
        return true;
    }

    bool visible()
    {
        // xdotool's search ends with status 0 only when some window matches, so the status alone
        // answers the question.
        return run_command({ "xdotool", "search", "--onlyvisible", "--pid", std::to_string(program->pid()) }).status == 0;
    }

    bool focused()
    {
        // The two xdotool commands are chained: the second prints the process id of the window the
        // first found. With no active window the status is not 0, which counts as not focused.
        auto active = run_command({ "xdotool", "getactivewindow", "getwindowpid" });
        return active.status == 0 && active.output == std::to_string(program->pid());
    }

    void click(std::string const& label) { ASSERT_EQ(host({ "click", item[0], item[1], label }).status, 0) << label; }
    void middle_click() { ASSERT_EQ(host({ "middle-click", item[0], item[1] }).status, 0); }

    // The notification area answers the first registration with an error.
    bool refuse_first = false;
    TempDir root;
    std::optional<ChildProcess> watcher;
    std::optional<ChildProcess> program;
    // Name and path of the registered icon, in that order. Empty until registered() has succeeded,
    // so the helpers that index it depend on SetUp having passed.
    std::vector<std::string> item;
};

TEST_F(TrayOnTheDesktop, ShowsTheIconWithItsMenu)
{
    auto described = host({ "describe", item[0], item[1] });
    ASSERT_EQ(described.status, 0) << described.output;
    auto tray = json::parse(described.output);
    EXPECT_EQ(tray["id"], "com.kesmor.desktop");
    EXPECT_EQ(tray["status"], "Active");
    EXPECT_EQ(tray["iconName"], "kesmor-tray");
    // The path lies under the XDG_CACHE_HOME given to the program, so this also checks that the
    // icon is written there and not in the user's own cache.
    EXPECT_EQ(tray["iconThemePath"], (root / "cache/com.kesmor.desktop/tray").string());
    EXPECT_TRUE(std::filesystem::exists(root / "cache/com.kesmor.desktop/tray/kesmor-tray.png"));
    std::vector<std::string> labels;
    for (auto const& entry : tray["menu"])
        labels.push_back(entry["label"]);
    // Compares the order too. These labels are also what click() uses to pick an entry.
    EXPECT_EQ(labels, (std::vector<std::string> { "Pesquisar", "Verificar Atualizações", "Sair" }));
}

// An area that did not take the icon the first time gets it again: the
// indicator alone would wait for the area to come back on the bus.
class TrayAfterARefusal : public TrayOnTheDesktop {
protected:
    // Set in the constructor because SetUp, which reads the flag to build the watcher's arguments,
    // runs after construction.
    TrayAfterARefusal() { refuse_first = true; }
};

TEST_F(TrayAfterARefusal, IsRegisteredAgainWithItsMenu)
{
    auto described = host({ "describe", item[0], item[1] });
    ASSERT_EQ(described.status, 0) << described.output;
    EXPECT_EQ(json::parse(described.output)["menu"].size(), 3u);
    // The menu alone would look the same after a registration accepted at once; this line proves
    // that the program noticed the refusal and made the icon again.
    EXPECT_NE(program->standard_error().find("[TRAY] the notification area has not taken the icon; making it again"), std::string::npos)
        << program->standard_error();
}

TEST_F(TrayOnTheDesktop, SearchAndTheMiddleClickToggleTheSpotlight)
{
    EXPECT_FALSE(visible());
    click("Pesquisar");
    ASSERT_TRUE(wait_until([&] { return visible() && focused(); }, 10s)) << program->standard_error();
    // From here the middle click alone is used, first to hide and then to show, so both directions
    // of the toggle are covered.
    middle_click();
    ASSERT_TRUE(wait_until([&] { return !visible(); }, 10s));
    middle_click();
    EXPECT_TRUE(wait_until([&] { return visible() && focused(); }, 10s));
}

TEST_F(TrayOnTheDesktop, CheckForUpdatesReportsTheUpdaterAndQuitEndsWithStatusZero)
{
    click("Verificar Atualizações");
    // Not fatal, so that quitting is still tested when the updater's message does not come.
    EXPECT_TRUE(wait_until([&] { return program->standard_error().find("Updater not available: no release signing key is configured") != std::string::npos; }, 10s))
        << program->standard_error();
    click("Sair");
    // Empty when the program has not ended within the limit, hence the fatal check before the
    // status is read.
    auto status = program->wait_for_exit(10s);
    ASSERT_TRUE(status.has_value()) << "still running after Sair";
    EXPECT_EQ(*status, 0);
}

}
}
