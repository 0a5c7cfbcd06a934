/*
 * Checks when the variable for CPU drawing gets set. Each case builds a device folder, sets or
 * clears the variable, runs the choice and reads the variable back. A value given beforehand is
 * kept, even "0" without a render node.
 */
#include "host/drawing_path.h"
#include "scoped_environment.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kesmor::host {
namespace {

struct DriCase {
    std::string_view name;
    std::vector<std::string> devices;  // files in the folder; none: no folder
    std::optional<std::string> given;  // the variable before the choice
    std::optional<std::string> chosen; // the variable after it
    friend void PrintTo(DriCase const& c, std::ostream* out) { *out << c.name; }
};

class DrawingPath : public ::testing::TestWithParam<DriCase> {};

TEST_P(DrawingPath, TakesTheCpuPathOnlyWithoutARenderNodeOrAChoiceMadeBefore)
{
    auto const& c = GetParam();
    kesmor::testing::TempDir root;
    auto dri = root / "dri";
    // With no devices the folder itself is left out, which covers a machine without one.
    if (!c.devices.empty()) {
        std::filesystem::create_directory(dri);
        for (auto const& device : c.devices)
            std::ofstream(dri / device).put('\0');
    }
    kesmor::testing::ScopedEnvironment environment(CPU_DRAWING_VARIABLE, c.given);

    choose_drawing_path(dri);

    char const* value = std::getenv(CPU_DRAWING_VARIABLE);
    // An unset variable is kept apart from an empty one.
    EXPECT_EQ(value ? std::optional<std::string>(value) : std::nullopt, c.chosen);
}

// No name generator is passed, since GoogleTest allows no spaces in test names.
INSTANTIATE_TEST_SUITE_P(Cases, DrawingPath, ::testing::Values(
    DriCase { "a render node", { "card0", "renderD128" }, std::nullopt, std::nullopt },
    DriCase { "a display card without a render node", { "card0" }, std::nullopt, "1" },
    DriCase { "no dri folder", {}, std::nullopt, "1" },
    DriCase { "the GPU path asked for without a render node", {}, "0", "0" },
    DriCase { "the CPU path asked for with a render node", { "renderD128" }, "1", "1" }));

}
}
