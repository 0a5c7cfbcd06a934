/*
 * Checks that the store passes outgoing mail to a sendmail program and reports what came of it. A
 * test first installs a shell script under that name, then calls send, which goes through the real
 * process runner and store. The script saves its arguments and its input in the temporary folder
 * before it runs the ending chosen by the test. The saved files are then compared as raw text or
 * read back with Python's email package.
 */
#include "platform/mail_store.h"
#include "platform/process_runner.h"
#include "platform/system_platform.h"

#include "child_process.h"
#include "file_text.h"
#include "scoped_environment.h"
#include "temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sys/stat.h>

namespace kesmor::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kesmor::testing::ScopedEnvironment;
using kesmor::testing::TempDir;
using nlohmann::json;

// Reads a message as a mail client would, with Python's email package.
constexpr char const* READ_MESSAGE = R"(
import email, email.policy, json, sys
with open(sys.argv[1], "rb") as f:
    message = email.message_from_binary_file(f, policy=email.policy.default)
body = message.get_body(preferencelist=("plain",))
print(json.dumps({
    "to": str(message["To"]),
    "cc": str(message["Cc"]) if message["Cc"] else None,
    "bcc": str(message["Bcc"]) if message["Bcc"] else None,
    "subject": str(message["Subject"]),
    "body": body.get_content(),
    "charset": body.get_content_charset(),
    "attachments": [[part.get_filename(), part.get_content().decode("latin-1")]
                    for part in message.iter_attachments()],
}))
)";

// A sendmail of the test's own, first on PATH: it keeps its arguments and
// the message it reads, then does what the test says.
class SendmailTest : public ::testing::Test {
protected:
    // The given shell text runs after the script has read its whole input, so even an ending that
    // fails or hangs has received the full message.
    void install_sendmail(std::string_view then)
    {
        fs::create_directories(bin);
        auto script = bin / "sendmail";
        // The temporary stream closes at the end of this statement. It has to, as Linux refuses to
        // run a file that is still open for writing.
        std::ofstream(script) << "#!/bin/sh\n"
                              << "printf '%s\\n' \"$@\" > '" << (temp / "arguments").string() << "'\n"
                              << "cat > '" << (temp / "message").string() << "'\n"
                              << then << "\n";
        // A new file has no execute bit, and without one the search of PATH would pass over the
        // script.
        fs::permissions(script, fs::perms::owner_all);
    }

    // Python decodes attachments as latin-1, which maps each byte to the character of the same
    // number, so any bytes fit into the JSON text.
    json received() const
    {
        auto read = kesmor::testing::run_command({ "/usr/bin/python3", "-c", READ_MESSAGE, (temp / "message").string() });
        EXPECT_EQ(read.status, 0) << read.output;
        // The last argument turns exceptions off: output that is not JSON gives a discarded value,
        // and the comparisons in the test fail instead.
        return json::parse(read.output, nullptr, false);
    }

    Result<MailDelivery> send(OutgoingMail const& mail) { return store->send(mail); }

    TempDir temp;
    fs::path bin = temp / "bin";
    // Puts bin ahead of the PATH that was there, so the script is found before a sendmail of the
    // system, while the script itself can still find cat.
    ScopedEnvironment path { "PATH", bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") };
    std::unique_ptr<ProcessRunner> runner = make_process_runner();
    // The Maildir is not created, since sending needs no inbox. The short limit keeps the test of
    // a hung sendmail to about two seconds.
    std::unique_ptr<MailStore> store = make_mail_store(*runner, { .root = temp / "Maildir", .send_timeout = 2s });
};

TEST_F(SendmailTest, HandsTheMessageToSendmailOnItsInput)
{
    install_sendmail("exit 0");
    // The body has a line with a lone dot, which sendmail by custom takes for the end of the
    // message, and it ends without a line break. Both must come through unchanged.
    auto delivery = send({ .to = "Ana <ana@example.org>, bia@example.org",
        .subject = "Relatório de março",
        .body = "Olá,\nsegue o relatório.\n.\nAté já",
        .cc = "caio@example.org",
        .attachments = { { "dados.csv", "a;b\n1;2\n" }, { "relatório.bin", std::string("\x00\xff\x01", 3) } } });
    ASSERT_TRUE(delivery.ok()) << delivery.error().message;
    EXPECT_TRUE(delivery.value().accepted) << delivery.value().refusal;

    // With -t the recipients are read from the headers, so no address appears among the arguments;
    // -oi stops a lone dot from ending the input.
    EXPECT_EQ(kesmor::testing::file_text(temp / "arguments"), "-t\n-oi\n");
    auto message = received();
    EXPECT_EQ(message["to"], "Ana <ana@example.org>, bia@example.org");
    EXPECT_EQ(message["cc"], "caio@example.org");
    EXPECT_EQ(message["subject"], "Relatório de março");
    EXPECT_EQ(message["body"], "Olá,\nsegue o relatório.\n.\nAté já");
    EXPECT_EQ(message["charset"], "utf-8");
    EXPECT_EQ(message["attachments"],
        json::parse(R"([["dados.csv", "a;b\n1;2\n"], ["relatório.bin", "\u0000\u00ff\u0001"]])"));
}

TEST_F(SendmailTest, LineBreaksInHeaderValuesStartNoHeader)
{
    install_sendmail("exit 0");
    auto delivery = send({ .to = "ana@example.org", .subject = "x\r\nBcc: spy@example.org", .body = "hi" });
    ASSERT_TRUE(delivery.ok() && delivery.value().accepted);
    auto message = received();
    // The script prints a missing header as null, so this says that a mail reader sees no Bcc.
    EXPECT_EQ(message["bcc"], nullptr);
    EXPECT_EQ(message["to"], "ana@example.org");
    // Looks at the raw text as well, so the result does not rest on how one reader parses headers.
    EXPECT_THAT(kesmor::testing::file_text(temp / "message"), ::testing::Not(::testing::HasSubstr("\nBcc:")));
}

struct RefusalCase {
    std::string_view name;
    std::string then;
    std::string refusal;
};

void PrintTo(RefusalCase const& c, std::ostream* out)
{
    *out << c.name;
}

// The parameter comes from the interface class, because SendmailTest is a plain fixture and
// already brings the test base with it.
class SendmailRefusalTest : public SendmailTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SendmailRefusalTest, OnlyExitZeroIsAcceptance)
{
    install_sendmail(GetParam().then);
    auto delivery = send({ .to = "ana@example.org", .subject = "s", .body = "b" });
    // A refusal is a successful result with accepted false. Errors are kept for mail that could
    // not be built or handed over.
    ASSERT_TRUE(delivery.ok()) << delivery.error().message;
    EXPECT_FALSE(delivery.value().accepted);
    EXPECT_EQ(delivery.value().refusal, GetParam().refusal);
}

// Only the first line of standard error goes into the text. A signal is reported as 128 plus its
// number, so kill -9 gives 137, and the hung script is stopped by the limit of 2 seconds.
INSTANTIATE_TEST_SUITE_P(Cases, SendmailRefusalTest,
    ::testing::Values(
        RefusalCase { "exit_status_and_first_error_line",
            "echo 'sendmail: 550 no such user' >&2; echo 'more detail' >&2; exit 1",
            "sendmail exited with status 1: sendmail: 550 no such user" },
        RefusalCase { "exit_status_alone", "exit 75", "sendmail exited with status 75" },
        RefusalCase { "killed", "kill -9 $$", "sendmail exited with status 137" },
        RefusalCase { "hung", "sleep 60", "sendmail did not finish within 2 seconds" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(SendmailTest, AMessageThatCannotBeBuiltOrHandedOverFails)
{
    install_sendmail("exit 0");
    EXPECT_EQ(send({ .to = "  ", .subject = "s" }).error().message, "no recipient address in \"to\"");
    EXPECT_EQ(send({ .to = "ana@example.org", .subject = "s", .cc = "<>" }).error().message, "no address in \"cc\"");
    // The script writes this file whenever it runs, so its absence shows that both mails failed
    // before sendmail was started.
    EXPECT_FALSE(fs::exists(temp / "message"));

    fs::remove(bin / "sendmail");
    // These places are searched after PATH, so the real program would be found there and given the
    // message.
    if (fs::exists("/usr/sbin/sendmail") || fs::exists("/usr/lib/sendmail"))
        GTEST_SKIP() << "this system has a sendmail of its own";
    // Leaves only bin on the PATH, which no longer holds a sendmail.
    ScopedEnvironment no_path("PATH", bin.string());
    EXPECT_EQ(send({ .to = "ana@example.org", .subject = "s" }).error().message,
        "sendmail was not found in PATH, /usr/sbin or /usr/lib");
}

}
}
