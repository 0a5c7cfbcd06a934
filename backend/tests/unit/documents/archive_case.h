#pragma once

#include "platform/result.h"
#include "temp_dir.h"
#include "zip_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kesmor::documents::testing {

// A document written as a ZIP archive of the given entries, and what reading
// it answers.
struct ArchiveCase {
    std::string_view name;
    std::vector<kesmor::testing::ZipEntry> entries;
    std::string answer;  // the text, or the start of the error
    bool fails = false;
};

inline void PrintTo(ArchiveCase const& c, std::ostream* out)
{
    *out << c.name;
}

// Writes the case's archive and checks what extract answers for it.
template<typename Extract>
void expect_extracted(ArchiveCase const& c, Extract extract)
{
    kesmor::testing::TempDir temp;
    auto path = temp / "document";
    kesmor::testing::write_zip(path, c.entries);
    Result<std::string> text = extract(path);
    if (c.fails) {
        ASSERT_FALSE(text.ok()) << text.value();
        EXPECT_THAT(text.error().message, ::testing::StartsWith(c.answer));
    } else {
        ASSERT_TRUE(text.ok()) << text.error().message;
        EXPECT_EQ(text.value(), c.answer);
    }
}

}
