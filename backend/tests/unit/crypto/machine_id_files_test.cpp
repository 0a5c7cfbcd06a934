// The Linux form reads only files, so it is tested here with files of a
// temporary folder in place of the system's.
#include "../../../platform/linux/machine_id_files.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kesmor::platform {
namespace {

using testing::TempDir;

// A case that expects an error must leave second as nullopt, because the test builds the expected
// message with the missing-file text for the second path.
struct MachineIdCase {
    char const* name;
    std::optional<std::string> first; // nullopt: the file is missing
    std::optional<std::string> second;
    std::string expected; // the id, or the error's ending
    bool ok;
    friend void PrintTo(MachineIdCase const& c, std::ostream* out) { *out << c.name; }
};

class MachineIdFilesTest : public ::testing::TestWithParam<MachineIdCase> { };

TEST_P(MachineIdFilesTest, ReadsTheFirstFileThatHoldsAnId)
{
    auto const& c = GetParam();
    TempDir root;
    auto first = root / "etc-machine-id";
    auto second = root / "dbus-machine-id";
    // A missing file is not created at all, which is a different case from a file that is there
    // but blank.
    if (c.first)
        std::ofstream(first) << *c.first;
    if (c.second)
        std::ofstream(second) << *c.second;

    // The order of the list is the order of preference; the second file counts only when the first
    // gives no id.
    auto id = MachineIdFiles({ first, second }).machine_id();
    ASSERT_EQ(id.ok(), c.ok) << (id.ok() ? id.value() : id.error().message);
    // The error joins one reason per file with "; ". In the case "blank_and_missing" the first
    // path is followed by "no machine id in the file" and the second by "No such file or
    // directory".
    if (c.ok)
        EXPECT_EQ(id.value(), c.expected);
    else
        EXPECT_EQ(id.error().message,
            first.string() + ": " + c.expected + "; " + second.string() + ": No such file or directory");
}

// White space is trimmed at both ends, and the text "uninitialized" is passed over like a blank
// file.
INSTANTIATE_TEST_SUITE_P(Cases, MachineIdFilesTest,
    ::testing::Values(MachineIdCase { "first_trimmed", "3d1219c7c4c5404aaa1f6d2a48adfda4\n", "other\n",
                          "3d1219c7c4c5404aaa1f6d2a48adfda4", true },
        MachineIdCase { "first_missing", std::nullopt, " \t5f0c3a9e2b7d4e18a6c1f09d3b2e7a41\r\n",
            "5f0c3a9e2b7d4e18a6c1f09d3b2e7a41", true },
        MachineIdCase {
            "first_blank", "\n", "5f0c3a9e2b7d4e18a6c1f09d3b2e7a41", "5f0c3a9e2b7d4e18a6c1f09d3b2e7a41", true },
        MachineIdCase { "first_not_yet_committed", "uninitialized\n", "5f0c3a9e2b7d4e18a6c1f09d3b2e7a41",
            "5f0c3a9e2b7d4e18a6c1f09d3b2e7a41", true },
        MachineIdCase { "neither", std::nullopt, std::nullopt, "No such file or directory", false },
        MachineIdCase { "blank_and_missing", "  \n", std::nullopt, "no machine id in the file", false }),
    [](auto const& info) { return std::string(info.param.name); });

}
}
