/*
 * Checks how user folders are found from the XDG user-dirs.dirs file, with English default names
 * under home where it gives no usable entry. The fixture puts a fake set of known folders in a
 * temporary directory and builds the lookup object from it. The tests write the file or drop the
 * home folder after that object exists, so lookups have to notice later changes.
 */
#include "platform/system_platform.h"
#include "platform/user_folders.h"

#include "fake_known_folders.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kesmor::platform {
namespace {

namespace fs = std::filesystem;

class XdgUserFoldersTest : public ::testing::Test {
protected:
    void write_user_dirs(std::string_view text)
    {
        fs::create_directories(*known.config_folder);
        std::ofstream(*known.config_folder / "user-dirs.dirs") << text;
    }

    kesmor::testing::TempDir temp;
    // Members initialize in declaration order and each one uses an earlier one, so this order must
    // stay.
    FakeKnownFolders known = FakeKnownFolders::under(temp.path());
    std::unique_ptr<UserFolders> folders = make_user_folders(known);
    fs::path home = *known.home_folder;
};

TEST_F(XdgUserFoldersTest, ReadsTheUserDirectoriesFile)
{
    // The Downloads line reaches the file with a backslash before the inner quote, and the lookup
    // has to drop that backslash.
    write_user_dirs("# written by xdg-user-dirs-update\n"
                    "XDG_DESKTOP_DIR=\"$HOME/Área de Trabalho\"\n"
                    "XDG_DOWNLOAD_DIR=\"/data/down\\\"loads\"\n"
                    "XDG_MUSIC_DIR=\"$HOME/\"\n"
                    "XDG_PICTURES_DIR=\"relative/Pictures\"\n"
                    "XDG_VIDEOS_DIR=\"$HOME/Old\"\n"
                    "  XDG_VIDEOS_DIR=\"$HOME/Vídeos\"\n");
    EXPECT_EQ(folders->folder(UserFolder::Home), home);
    EXPECT_EQ(folders->folder(UserFolder::Desktop), home / "Área de Trabalho");
    EXPECT_EQ(folders->folder(UserFolder::Downloads), fs::path("/data/down\"loads"));
    // A folder switched off is home; a relative one is not allowed, so the
    // default stands; a later line wins.
    EXPECT_EQ(folders->folder(UserFolder::Music), home);
    EXPECT_EQ(folders->folder(UserFolder::Pictures), home / "Pictures");
    EXPECT_EQ(folders->folder(UserFolder::Videos), home / "Vídeos");
    EXPECT_EQ(folders->folder(UserFolder::Documents), home / "Documents");
}

TEST_F(XdgUserFoldersTest, FallsBackToTheEnglishNamesAndKnowsNothingWithoutHome)
{
    EXPECT_EQ(folders->folder(UserFolder::Desktop), home / "Desktop");
    EXPECT_EQ(folders->folder(UserFolder::Downloads), home / "Downloads");
    // Desktop was answered just above, so an answer remembered from then would fail here.
    known.home_folder.reset();
    EXPECT_EQ(folders->folder(UserFolder::Desktop), std::nullopt);
    EXPECT_EQ(folders->folder(UserFolder::Home), std::nullopt);
}

}
}
