/*
 * Drives the autostart service on a temporary folder tree and compares the desktop entry it
 * writes, the state it reads back and its error texts. Enabling writes the entry file and
 * disabling removes it; some tests write that file themselves to see how is_enabled reads it. The
 * remaining tests cover the command layer over the service, the quoting of the Exec value and the
 * lookup of the running program.
 */
#include "services/autostart/autostart_service.h"

#include "fake_known_folders.h"
#include "file_text.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kesmor::host {
namespace {

class AutostartTest : public ::testing::Test {
protected:
    // Members are built in the order declared, and each one below uses those above it, so the
    // order must stay.
    testing::TempDir m_root;
    platform::FakeKnownFolders m_folders = platform::FakeKnownFolders::under(m_root.path());
    std::filesystem::path m_entry = *m_folders.config_folder / "autostart/com.kesmor.desktop.desktop";
    AutostartService m_service { m_folders, { "com.kesmor.desktop", "Kesmor", "/opt/Kesmor Apps/kesmor" } };
};

TEST_F(AutostartTest, EnableWritesAnEntryThatDisableRemoves)
{
    ASSERT_EQ(m_service.is_enabled().value(), false);
    ASSERT_TRUE(m_service.enable().ok());
    EXPECT_TRUE(m_service.is_enabled().value());
    EXPECT_EQ(testing::file_text(m_entry),
        "[Desktop Entry]\nType=Application\nVersion=1.5\nName=Kesmor\nExec=\"/opt/Kesmor Apps/kesmor\"\n"
        "Terminal=false\nStartupNotify=false\n");
    struct stat info { };
    ASSERT_EQ(::stat(m_entry.c_str(), &info), 0);
    // st_mode also holds the file type, so the mask keeps only the permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    ASSERT_TRUE(m_service.enable().ok()) << "enabling twice rewrites the entry";
    ASSERT_TRUE(m_service.disable().ok());
    EXPECT_FALSE(std::filesystem::exists(m_entry));
    EXPECT_FALSE(m_service.is_enabled().value());
    EXPECT_TRUE(m_service.disable().ok()) << "no entry is no failure";
}

TEST_F(AutostartTest, AnEntrySwitchedOffByTheDesktopIsNotEnabledUntilEnabledAgain)
{
    // The second form has blanks around the equals sign, so the reader has to accept them as well.
    for (auto off : { "Hidden=true", "X-GNOME-Autostart-enabled = false" }) {
        std::filesystem::create_directories(m_entry.parent_path());
        // The temporary stream closes at the end of the statement, so the text is on file before
        // is_enabled reads it. On the second pass it replaces the entry that enable wrote on the
        // first.
        std::ofstream(m_entry) << "[Desktop Entry]\nType=Application\nExec=kesmor\n" << off << "\n";
        EXPECT_FALSE(m_service.is_enabled().value()) << off;
        ASSERT_TRUE(m_service.enable().ok());
        EXPECT_TRUE(m_service.is_enabled().value()) << off;
    }
    std::ofstream(m_entry) << "[Desktop Entry]\nExec=kesmor\n[Desktop Action x]\nHidden=true\n";
    EXPECT_TRUE(m_service.is_enabled().value()) << "only the entry's own group counts";
}

TEST_F(AutostartTest, WithoutAConfigurationFolderNothingIsWritten)
{
    // Cleared after m_service was built, so this also shows that the service looks the folder up
    // when it is called.
    m_folders.config_folder.reset();
    auto enabled = m_service.enable();
    ASSERT_FALSE(enabled.ok());
    EXPECT_EQ(enabled.error().message, "Failed to enable start at login: the user's configuration folder is unknown");
    EXPECT_FALSE(m_service.is_enabled().ok());
}

TEST_F(AutostartTest, CommandsAnswerLikeTheStartAtLoginSwitchExpects)
{
    auto call = [&](std::string_view command) {
        auto result = call_autostart_command(m_service, command, nlohmann::json::object(), "settings");
        EXPECT_TRUE(result.ok()) << command;
        // A failed command is already recorded above; the null stands in so that value() is not
        // called on an error.
        return result.ok() ? result.value() : nlohmann::json();
    };
    EXPECT_EQ(call("enable"), nlohmann::json(nullptr));
    EXPECT_EQ(call("is_enabled"), nlohmann::json(true));
    EXPECT_EQ(call("disable"), nlohmann::json(nullptr));
    EXPECT_EQ(call("is_enabled"), nlohmann::json(false));
    auto unknown = call_autostart_command(m_service, "toggle", nlohmann::json::object(), "settings");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().message, "Command plugin:autostart|toggle not found");
}

struct ExecCase {
    char const* name;
    std::string program;
    std::string exec;
    friend void PrintTo(ExecCase const& c, std::ostream* out) { *out << c.name; }
};

class ExecValue : public ::testing::TestWithParam<ExecCase> { };

TEST_P(ExecValue, QuotesAndEscapesByTheDesktopEntryRules)
{
    EXPECT_EQ(desktop_exec_value({ GetParam().program }), GetParam().exec);
}

// Two layers of escaping add up. Inside quotes a dollar sign becomes \$, and the entry's string
// rules then double that backslash, giving \\$. A single backslash becomes two and then four. A
// percent sign is doubled without needing quotes, and a line feed is written as a backslash and
// the letter n.
INSTANTIATE_TEST_SUITE_P(Cases, ExecValue,
    ::testing::Values(ExecCase { "plain", "/usr/bin/kesmor", "/usr/bin/kesmor" },
        ExecCase { "blank", "/opt/My Apps/kesmor", R"("/opt/My Apps/kesmor")" },
        ExecCase { "percent_is_doubled", "/opt/100%/kesmor", "/opt/100%%/kesmor" },
        ExecCase { "dollar_and_backtick", "/opt/a$b`c", R"("/opt/a\\$b\\`c")" },
        ExecCase { "double_quote", R"(/opt/say "hi")", R"("/opt/say \\"hi\\"")" },
        ExecCase { "backslash_takes_four", R"(/opt/a\b)", R"("/opt/a\\\\b")" },
        ExecCase { "single_quote_and_semicolon", "/opt/it's;x", R"("/opt/it's;x")" },
        ExecCase { "line_feed", "/opt/a\nb", R"("/opt/a\nb")" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(CurrentExecutable, IsTheRunningProgram)
{
    auto program = current_executable();
    ASSERT_TRUE(program.ok()) << program.error().message;
    EXPECT_TRUE(program.value().is_absolute());
    // This is the name of the test binary, so it must follow if the test target is renamed.
    EXPECT_EQ(program.value().filename(), "kesmor_unit_tests");
}

}
}
