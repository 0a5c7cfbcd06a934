/*
 * Checks how the file name of a server archive is turned into an archive kind and a folder name,
 * or refused with an exact message. One table holds accepted and refused names, and the test
 * branches on whether the case has a kind.
 */
#include "commands/mcp/archive_name.h"

#include <gtest/gtest.h>

namespace kesmor::mcp {
namespace {

struct NameCase {
    char const* name;
    std::string filename;
    std::optional<ArchiveKind> kind; // none: refused
    // The folder name when a kind is given, else the whole error message.
    std::string folder_or_error;
    friend void PrintTo(NameCase const& c, std::ostream* out) { *out << c.name; }
};

class ArchiveNames : public ::testing::TestWithParam<NameCase> { };

TEST_P(ArchiveNames, GiveTheKindAndTheServerFolder)
{
    auto const& c = GetParam();
    auto name = read_archive_name(c.filename);
    // A refused name has no value to read, so the test must return before it looks at the kind and
    // the folder.
    if (!c.kind) {
        ASSERT_FALSE(name.ok());
        EXPECT_EQ(name.error().message, c.folder_or_error);
        return;
    }
    ASSERT_TRUE(name.ok()) << name.error().message;
    EXPECT_EQ(name->kind, *c.kind);
    EXPECT_EQ(name->folder_name, c.folder_or_error);
}

constexpr char const* NOT_AN_ARCHIVE = "Only archive files (.tar.gz, .zip) are supported";

// "a.zip.tar.gz" takes its kind from the last ending and then loses both, leaving "a". "..zip" and
// "...zip" without their ending would name the folders "." and "..". The "nul" case passes its
// length of 7, because a plain literal would end at the zero byte and test just "a".
INSTANTIATE_TEST_SUITE_P(Cases, ArchiveNames,
    ::testing::Values(
        NameCase { "tar_gzip", "fs-server.tar.gz", ArchiveKind::TarGzip, "fs-server" },
        NameCase { "zip", "fs-server.zip", ArchiveKind::Zip, "fs-server" },
        NameCase { "every_ending_removed", "a.zip.tar.gz", ArchiveKind::TarGzip, "a" },
        NameCase { "tgz", "fs.tgz", std::nullopt, NOT_AN_ARCHIVE },
        NameCase { "upper_case_zip", "fs.ZIP", std::nullopt, NOT_AN_ARCHIVE },
        NameCase { "zip_alone", ".zip", std::nullopt, "Invalid archive file name '.zip': it names no server folder" },
        NameCase { "dot_folder", "..zip", std::nullopt, "Invalid archive file name '..zip': it names no server folder" },
        NameCase { "dot_dot_folder", "...zip", std::nullopt, "Invalid archive file name '...zip': it names no server folder" },
        NameCase { "folder_part", "../evil.zip", std::nullopt, "Invalid archive file name '../evil.zip': it must be a bare file name" },
        NameCase { "backslash", "a\\b.zip", std::nullopt, "Invalid archive file name 'a\\b.zip': it must be a bare file name" },
        NameCase { "drive", "c:x.tar.gz", std::nullopt, "Invalid archive file name 'c:x.tar.gz': it must be a bare file name" },
        NameCase { "nul", std::string("a\0b.zip", 7), std::nullopt,
            std::string("Invalid archive file name 'a") + '\0' + "b.zip': it must be a bare file name" }),
    [](auto const& info) { return std::string(info.param.name); });

}
}
