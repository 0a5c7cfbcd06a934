/*
 * Checks a mail store over a Maildir built in a temporary folder: listing, reading by position or
 * id, searching, and finding the inbox when no root is given. The fixture writes a fixed table of
 * letters, sets their file times and puts the zone at UTC, so the order and the printed times are
 * known beforehand. Positions count from 1 at the newest message, and an id is the file name
 * without the ":2," suffix and its flags. The root tests use no fixture inbox: they read the
 * chosen folder out of the error for a missing one.
 */
#include "platform/mail_store.h"
#include "platform/process_runner.h"
#include "platform/system_platform.h"

#include "fake_process_runner.h"
#include "file_text.h"
#include "scoped_environment.h"
#include "temp_dir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace kesmor::platform {
namespace {

namespace fs = std::filesystem;
using kesmor::testing::ScopedEnvironment;
using kesmor::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::Field;

// 2024-03-01 12:00 UTC, and the minutes after it.
constexpr std::time_t MARCH_FIRST_NOON = 1709294400;

// One message to place in the inbox. Names in "cur" carry the ":2," suffix with any flags and
// those in "new" do not, so for a letter in "cur" the id differs from the name on disk.
struct Letter {
    std::string folder;  // "cur" or "new"
    std::string file;
    int minute;          // of its delivery, after noon
    std::string text;
};

// The messages of the inbox, oldest first.
std::vector<Letter> const LETTERS = {
    { "cur", "1709294400.M1P1.host:2,S", 0,
        "From: Ana Lima <ana@example.org>\n"
        "To: Bia <bia@example.org>, caio@example.org\n"
        "Cc: =?UTF-8?Q?Jo=C3=A3o?= <joao@example.org>\n"
        "Subject: Plano | semana 2\n"
        "\n"
        "Primeira linha.\n"
        "Segunda linha.\n" },
    { "cur", "1709294460.M2P1.host:2,", 1,
        "From: =?UTF-8?B?TcOhcmNpYQ==?= <marcia@example.org>\n"
        "To: ana@example.org\n"
        "Subject: =?UTF-8?B?T2zDoSwgbXVuZG8=?=\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/alternative; boundary=\"b1\"\n"
        "\n"
        "--b1\n"
        "Content-Type: text/plain; charset=utf-8\n"
        "\n"
        "Texto simples.\n"
        "--b1\n"
        "Content-Type: text/html; charset=utf-8\n"
        "\n"
        "<p>Texto <b>rico</b>.</p>\n"
        "--b1--\n" },
    { "cur", "1709294520.M3P1.host:2,RS", 2,
        "From: news@example.org\n"
        "To: ana@example.org\n"
        "Subject: Boletim\n"
        "MIME-Version: 1.0\n"
        "Content-Type: text/html; charset=utf-8\n"
        "\n"
        "<html><head><title>T</title><style>p{}</style></head><body><p>Primeiro   par&aacute;grafo</p>"
        "<div>Segundo<br>com quebra</div><script>alert(1)</script></body></html>\n" },
    { "cur", "1709294580.M4P1.host:2,S", 3,
        "From: Jos\xe9 <jose@example.org>\n"
        "To: ana@example.org\n"
        "Subject: Cora\xe7\xe3o\n"
        "MIME-Version: 1.0\n"
        "Content-Type: text/plain; charset=iso-8859-1\n"
        "Content-Transfer-Encoding: 8bit\n"
        "\n"
        "Ol\xe1, tudo bem?\n" },
    { "new", "1709294640.M5P1.host", 4,
        "To: ana@example.org\n"
        "Subject: Sem remetente\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"m\"\n"
        "\n"
        "--m\n"
        "Content-Type: text/plain; name=\"nota.txt\"\n"
        "Content-Disposition: attachment; filename=\"nota.txt\"\n"
        "\n"
        "anexo, não corpo\n"
        "--m\n"
        "Content-Type: text/plain; charset=utf-8\n"
        "\n"
        "O corpo.\n"
        "--m--\n" },
};

class MaildirMailStoreTest : public ::testing::Test {
protected:
    // The store member is made before this body runs, when the inbox does not exist yet. The tests
    // therefore rely on the store looking at the disk when it is asked, not when it is made.
    MaildirMailStoreTest()
    {
        // The folders come first because an ofstream creates no missing folder and would fail
        // without a word.
        for (auto folder : { "cur", "new", "tmp" })
            fs::create_directories(root / folder);
        for (auto const& letter : LETTERS)
            deliver(letter);
        // Not messages: the mail program's own dot file, a folder, a link to
        // nothing, and a message beside the inbox that "../x" would name.
        std::ofstream(root / "cur" / ".index") << "Subject: no\n\n";
        // These decoys do not go through deliver, so they carry the time of the run. One taken for
        // a message would come ahead of the letters of 2024.
        fs::create_directory(root / "cur" / "folder");
        fs::create_symlink(root / "nowhere", root / "new" / "dangling");
        std::ofstream(root / "x") << "Subject: outside\n\nbody\n";
        // Makes the C library read TZ again, which the zone member has set by now.
        tzset();
    }

    ~MaildirMailStoreTest() override
    {
        // The body of a destructor runs before its members are destroyed. Ending the zone by hand
        // lets tzset read the variable after UTC is gone; left to the member, it would read UTC
        // once more.
        zone.reset();
        tzset();
    }

    void deliver(Letter const& letter)
    {
        auto path = root / letter.folder / letter.file;
        // The temporary stream is flushed and closed at the end of this statement. The times must
        // be set after that, since a later write would move them to the present.
        std::ofstream(path, std::ios::binary) << letter.text;
        // The first entry is the access time and the second the modification time. Minute 4 gives
        // 1709294400 + 240 = 1709294640, which lists as 12:04.
        struct timespec times[2] = { { MARCH_FIRST_NOON + letter.minute * 60, 0 },
            { MARCH_FIRST_NOON + letter.minute * 60, 0 } };
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    // Every file of the store with its size, time and contents.
    std::map<std::string, std::string> snapshot() const
    {
        // The path is the key, so a message moved from "new" to "cur", or renamed to gain a flag,
        // shows up as a difference even if its contents stay the same.
        std::map<std::string, std::string> files;
        for (auto const& entry : fs::recursive_directory_iterator(temp.path())) {
            // lstat describes a link itself, so the dangling one has an entry too instead of an
            // error.
            struct stat info {};
            ::lstat(entry.path().c_str(), &info);
            // is_regular_file follows links and is false for the dangling one, so only real files
            // are opened for their contents.
            files[entry.path().string()] = std::to_string(info.st_mtim.tv_sec) + "/" + std::to_string(info.st_mode)
                + "/" + (entry.is_regular_file() ? kesmor::testing::file_text(entry.path()) : "");
        }
        return files;
    }

    // The order of these members matters: root is built from temp, and the store from runner and
    // root. Destruction goes the other way, so the store ends before what it was given.
    TempDir temp;
    fs::path root = temp / "Maildir";
    // An optional, so that the destructor can end it before the other members.
    std::optional<ScopedEnvironment> zone { std::in_place, "TZ", "UTC" };
    FakeProcessRunner runner;
    std::unique_ptr<MailStore> store = make_mail_store(runner, { .root = root });
};

// A matcher over four fields, all of which must be equal; a mismatch then names the entry and the
// field that differ.
auto summary(std::string id, std::string subject, std::string sender, std::string received)
{
    return AllOf(Field(&MailSummary::entry_id, id), Field(&MailSummary::subject, subject),
        Field(&MailSummary::sender, sender), Field(&MailSummary::received, received));
}

TEST_F(MaildirMailStoreTest, ListsTheNewestFirstWithDecodedHeaders)
{
    auto listed = store->newest(10);
    ASSERT_TRUE(listed.ok()) << listed.error().message;
    // Ten were asked for and five exist. The sender is the bare address even where the header
    // gives a name, a message without From shows "Unknown", and the raw ISO-8859-1 bytes of one
    // subject come out as UTF-8.
    EXPECT_THAT(listed.value(),
        ElementsAre(summary("1709294640.M5P1.host", "Sem remetente", "Unknown", "2024-03-01 12:04"),
            summary("1709294580.M4P1.host", "Coração", "jose@example.org", "2024-03-01 12:03"),
            summary("1709294520.M3P1.host", "Boletim", "news@example.org", "2024-03-01 12:02"),
            summary("1709294460.M2P1.host", "Olá, mundo", "marcia@example.org", "2024-03-01 12:01"),
            summary("1709294400.M1P1.host", "Plano | semana 2", "ana@example.org", "2024-03-01 12:00")));

    EXPECT_THAT(store->newest(2).value(),
        ElementsAre(Field(&MailSummary::entry_id, "1709294640.M5P1.host"),
            Field(&MailSummary::entry_id, "1709294580.M4P1.host")));
    // Asking for none is a success with an empty list, not an error.
    EXPECT_TRUE(store->newest(0).value().empty());
}

TEST_F(MaildirMailStoreTest, ListsFilesOfOneTimeByTheLaterNameFirst)
{
    // Thirty more messages over three minutes, in both folders, delivered
    // out of order: each minute lists its files by name, the later first,
    // whichever folder holds them and however many are asked for.
    std::vector<std::pair<int, std::string>> delivered;
    for (int i = 0; i < 30; ++i) {
        // i * 7 % 3 equals i % 3, so the minutes 10, 11 and 12 get ten files each, all newer than
        // the five letters.
        int minute = 10 + i * 7 % 3;
        // 11 and 30 share no factor, so i * 11 % 30 gives each number from 00 to 29 once, out of
        // order. The names differ within their first seven digits, and the suffix cannot decide
        // the order.
        auto name = fmt::format("17093{:02}.M{}P2.host", i * 11 % 30, i);
        // Odd messages go to "cur" with a suffix and even ones to "new" without. The bare name is
        // kept for the comparison, as that is the id the store gives.
        deliver({ i % 2 ? "cur" : "new", i % 2 ? name + ":2,S" : name, minute,
            fmt::format("From: p{}@example.org\nSubject: Mensagem {}\n\ntexto\n", i, i) });
        delivered.emplace_back(minute, name);
    }
    // Sorts by minute and then by name, both downwards. Minute 12 comes first, and its highest
    // number is 8 * 11 % 30 = 28, so the list starts with 1709328.M8P2.host from "new", followed
    // by 1709325.M5P2.host from "cur".
    std::sort(delivered.begin(), delivered.end(), std::greater<>());

    // Seven stops inside the ten files of minute 12, so a store that picked files by time alone
    // could return the wrong seven. Thirty takes the added messages exactly.
    for (std::size_t count : { 1, 7, 30 }) {
        auto listed = store->newest(count);
        ASSERT_TRUE(listed.ok()) << listed.error().message;
        std::vector<std::string> ids;
        for (auto const& mail : listed.value())
            ids.push_back(mail.entry_id);
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < count; ++i)
            expected.push_back(delivered[i].second);
        EXPECT_EQ(ids, expected) << count;
    }
    // A position has to follow the same order as the listing: the third place is the last of the
    // newest three.
    EXPECT_EQ(store->read_at(3).value()->subject, store->newest(3).value().back().subject);
    // Forty is more than the 35 messages there are, so the list ends with the oldest letter.
    EXPECT_EQ(store->newest(40).value().back().entry_id, "1709294400.M1P1.host");
}

TEST_F(MaildirMailStoreTest, ReadsBodiesAndAddresses)
{
    // The message holds what is expected, in the order subject, body, to and cc.
    struct Case {
        std::size_t position;
        MailMessage message;
    };
    // The plain part wins over the HTML one, and a text attachment is passed over though it comes
    // first. HTML alone is turned into text: title, style and script go, runs of spaces shrink to
    // one, and blocks and br break the line. In a multipart message the line break before a
    // boundary belongs to the boundary, so those bodies end without one.
    for (auto const& [position, message] : {
             Case { 5, { "Plano | semana 2", "Primeira linha.\nSegunda linha.\n",
                           "Bia <bia@example.org>, caio@example.org", "João <joao@example.org>" } },
             Case { 4, { "Olá, mundo", "Texto simples.", "ana@example.org", "" } },
             Case { 3, { "Boletim", "Primeiro parágrafo\nSegundo\ncom quebra", "ana@example.org", "" } },
             Case { 2, { "Coração", "Olá, tudo bem?\n", "ana@example.org", "" } },
             Case { 1, { "Sem remetente", "O corpo.", "ana@example.org", "" } },
         }) {
        auto read = store->read_at(position);
        ASSERT_TRUE(read.ok()) << read.error().message;
        ASSERT_TRUE(read.value().has_value()) << position;
        EXPECT_EQ(read.value()->subject, message.subject) << position;
        EXPECT_EQ(read.value()->body, message.body) << position;
        EXPECT_EQ(read.value()->to, message.to) << position;
        EXPECT_EQ(read.value()->cc, message.cc) << position;
    }
    // Places before the first and after the last are successes that hold no message.
    EXPECT_FALSE(store->read_at(0).value().has_value());
    EXPECT_FALSE(store->read_at(6).value().has_value());
}

TEST_F(MaildirMailStoreTest, FindsAMessageOnlyByAUniqueNameOfTheInbox)
{
    auto read = store->read_by_id("1709294400.M1P1.host");
    ASSERT_TRUE(read.ok() && read.value().has_value());
    EXPECT_EQ(read.value()->subject, "Plano | semana 2");
    EXPECT_EQ(store->read_by_id("1709294640.M5P1.host").value()->subject, "Sem remetente");

    // Each of these is a success without a message, since value() is read. The list has a name
    // with its flags still on, paths to files that do exist, the three decoys of the inbox and an
    // empty id.
    for (auto id : { "1709294400.M1P1.host:2,S", "../x", "../cur/1709294400.M1P1.host", ".index", "folder", "dangling", "" })
        EXPECT_FALSE(store->read_by_id(id).value().has_value()) << id;
}

TEST_F(MaildirMailStoreTest, SearchesSubjectsAndSendersWhateverTheirCase)
{
    // Gives only the ids found, in the order of the search, which is newest first as in a listing.
    auto ids = [&](std::string_view query, std::size_t count) {
        std::vector<std::string> found;
        for (auto const& mail : store->search(query, count).value())
            found.push_back(mail.entry_id);
        return found;
    };
    // Case is ignored beyond ASCII too: Ç and Ã match the ç and ã of a subject that arrived in
    // ISO-8859-1.
    EXPECT_THAT(ids("CORAÇÃO", 10), ElementsAre("1709294580.M4P1.host"));
    // The display name is searched, although a summary shows only the address.
    EXPECT_THAT(ids("ana lima", 10), ElementsAre("1709294400.M1P1.host"));
    // The newest letter is absent because it has no From. Its To does contain the text, so this
    // also shows that recipients are not searched.
    EXPECT_THAT(ids("@EXAMPLE.org", 10),
        ElementsAre("1709294580.M4P1.host", "1709294520.M3P1.host", "1709294460.M2P1.host", "1709294400.M1P1.host"));
    EXPECT_THAT(ids("@example.org", 2), ElementsAre("1709294580.M4P1.host", "1709294520.M3P1.host"));
    // The bar is matched as a plain character, not as a choice between two patterns.
    EXPECT_THAT(ids("| semana", 10), ElementsAre("1709294400.M1P1.host"));
    EXPECT_TRUE(ids("nothing like it", 10).empty());
}

TEST_F(MaildirMailStoreTest, ReadingChangesNothing)
{
    // Taken after the fixture has delivered everything, so any difference comes from the calls
    // below. They are asserted to succeed, because a call that failed early would leave the store
    // unchanged and prove nothing.
    auto before = snapshot();
    ASSERT_TRUE(store->newest(10).ok());
    ASSERT_TRUE(store->search("a", 10).ok());
    for (std::size_t position = 1; position <= 5; ++position)
        ASSERT_TRUE(store->read_at(position).ok());
    ASSERT_TRUE(store->read_by_id("1709294640.M5P1.host").ok());
    EXPECT_EQ(snapshot(), before);
}

TEST_F(MaildirMailStoreTest, AFileThatCannotBeReadIsLeftOut)
{
    // Permission bits do not stop the superuser, so the file would still be readable and the test
    // would fail.
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser reads every file";
    ::chmod((root / "new" / "1709294640.M5P1.host").c_str(), 0);
    // The unreadable message is the newest. It must not use up the count of one, and the next
    // message moves up to position 1.
    EXPECT_THAT(store->newest(1).value(), ElementsAre(Field(&MailSummary::entry_id, "1709294580.M4P1.host")));
    EXPECT_EQ(store->read_at(1).value()->subject, "Coração");
}

TEST_F(MaildirMailStoreTest, MessagesWithoutHeadersAreLeftOutOfListingsAndPlaces)
{
    // The two newest files are empty: a listing and the places go on to the
    // older messages, however few were asked for.
    deliver({ "new", "1709294700.M6P1.host", 5, "" });
    deliver({ "cur", "1709294760.M7P1.host:2,S", 6, "" });
    EXPECT_THAT(store->newest(1).value(), ElementsAre(Field(&MailSummary::entry_id, "1709294640.M5P1.host")));
    EXPECT_THAT(store->newest(2).value(),
        ElementsAre(Field(&MailSummary::entry_id, "1709294640.M5P1.host"),
            Field(&MailSummary::entry_id, "1709294580.M4P1.host")));
    // Seven files lie in the inbox, but the two empty ones count neither here nor in the positions
    // below.
    EXPECT_EQ(store->newest(10).value().size(), 5u);
    EXPECT_EQ(store->read_at(1).value()->subject, "Sem remetente");
    EXPECT_EQ(store->read_at(5).value()->subject, "Plano | semana 2");
    EXPECT_FALSE(store->read_at(6).value().has_value());
}

TEST_F(MaildirMailStoreTest, AStoreWithoutAnInboxFails)
{
    auto empty = temp / "Nothing";
    // Making the store succeeds without an inbox; the calls below report the missing folder, with
    // the same text in all four.
    auto none = make_mail_store(runner, { .root = empty });
    auto expected = "no Maildir inbox at " + empty.string();
    EXPECT_EQ(none->newest(10).error().message, expected);
    EXPECT_EQ(none->search("a", 10).error().message, expected);
    EXPECT_EQ(none->read_at(1).error().message, expected);
    EXPECT_EQ(none->read_by_id("a").error().message, expected);
}

// A missing value means the variable is not set, which the cases keep apart from one that is set
// but empty.
struct RootCase {
    std::string_view name;
    std::optional<std::string> kesmor_maildir;
    std::optional<std::string> maildir;
    std::string expected;  // under the test's folder; "~" is HOME
};

void PrintTo(RootCase const& c, std::ostream* out)
{
    *out << c.name;
}

class MaildirRootTest : public ::testing::TestWithParam<RootCase> {};

TEST_P(MaildirRootTest, ComesFromTheEnvironment)
{
    TempDir temp;
    // Puts absolute paths under the temporary folder, so "/ours" becomes a path inside it.
    // Missing, empty and relative values pass unchanged, because those are the forms the store is
    // expected to skip.
    auto under = [&](std::optional<std::string> const& value) -> std::optional<std::string> {
        if (!value || !value->starts_with("/"))
            return value;
        return (temp.path().string() + *value);
    };
    // All three variables are set for every case, so the environment of whoever runs the tests has
    // no say in the result.
    ScopedEnvironment home("HOME", temp.path().string() + "/home");
    ScopedEnvironment ours("KESMOR_MAILDIR", under(GetParam().kesmor_maildir));
    ScopedEnvironment theirs("MAILDIR", under(GetParam().maildir));
    FakeProcessRunner runner;
    auto store = make_mail_store(runner, {});
    // No inbox is created for any case. The listing has to fail, and its message names the folder
    // that was chosen.
    EXPECT_EQ(store->newest(1).error().message, "no Maildir inbox at " + temp.path().string() + GetParam().expected);
}

// The order is KESMOR_MAILDIR, then MAILDIR, then Maildir under HOME. A value that is empty or
// relative is passed over for the next one: with "ours" and "theirs" both relative, the home
// folder is used.
INSTANTIATE_TEST_SUITE_P(Cases, MaildirRootTest,
    ::testing::Values(RootCase { "ours_first", "/ours", "/theirs", "/ours" },
        RootCase { "then_the_usual_one", std::nullopt, "/theirs", "/theirs" },
        RootCase { "empty_skipped", "", "/theirs", "/theirs" },
        RootCase { "relative_skipped", "ours", "theirs", "/home/Maildir" },
        RootCase { "else_the_home_folder", std::nullopt, std::nullopt, "/home/Maildir" }),
    [](auto const& info) { return std::string(info.param.name); });

}
}
