/*
 * Tests the mail tools against a fake store in memory, which the test class fills with an inbox
 * and which collects outgoing mail in its sent list. Most tests call the tool functions directly,
 * through body where success is expected and through error where a failure is; one goes by name
 * through the executor. Errors come from the arguments, from the store's planted failure or from a
 * delivery it reports as refused, and the wording tells these apart.
 */
#include "commands/tools/mail_tools.h"

#include "fake_mail_store.h"
#include "native_tool_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kesmor::tools {
namespace {

using nlohmann::json;
using platform::FakeMailStore;
using testing::NativeToolFixture;

class MailToolsTest : public ::testing::Test {
protected:
    MailToolsTest()
    {
        // Twelve messages are two more than the default count of 10, so the default can be told
        // from a full listing, and 13 is the first index past the end.
        for (int i = 1; i <= 12; ++i) {
            auto n = std::to_string(i);
            // The first group is the entry for listings, the second the full message. Their
            // subjects differ by " | parte", which shows which one a tool used, and the bar would
            // upset a format that separates fields with it.
            store.inbox.push_back({ { "id-" + n, "Assunto " + n + " | parte", "p" + n + "@example.org", "2024-03-01 12:0" + n },
                { "Assunto " + n, "Linha 1\nLinha 2", "ana@example.org", "" } });
        }
    }

    // A failed tool yields a null body, so value() is not called on an error and the comparison in
    // the test fails as well.
    json body(Result<json> (*tool)(json const&, NativeToolContext&), json const& args)
    {
        auto result = tool(args, fixture.context);
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
        return result.ok() ? std::move(result).value() : json();
    }

    // The reverse of body: an unexpected success gives an empty text, which matches none of the
    // expected messages.
    std::string error(Result<json> (*tool)(json const&, NativeToolContext&), json const& args)
    {
        auto result = tool(args, fixture.context);
        EXPECT_FALSE(result.ok());
        return result.ok() ? "" : result.error().message;
    }

    NativeToolFixture fixture;
    // Refers to the store inside fixture, so it must be declared after it. What a test changes
    // here is what the tools see through the context.
    FakeMailStore& store = fixture.mail_store;
};

TEST_F(MailToolsTest, ListsTheNewestWithTheirPlacesAndFieldsIntact)
{
    auto listed = body(get_emails, json::object());
    EXPECT_EQ(listed["count"], 10);
    ASSERT_EQ(listed["emails"].size(), 10u);
    EXPECT_EQ(listed["emails"][0],
        (json { { "entry_id", "id-1" }, { "index", "1" }, { "received", "2024-03-01 12:01" },
            { "sender", "p1@example.org" }, { "subject", "Assunto 1 | parte" } }));
    // The index is a text that counts from 1, while count is a number.
    EXPECT_EQ(listed["emails"][9]["index"], "10");

    EXPECT_EQ(body(get_emails, { { "count", 0 } }), (json { { "count", 0 }, { "emails", json::array() } }));
    EXPECT_EQ(body(get_emails, { { "count", 2 } })["count"], 2);
    // Counts are taken modulo 2^32; other types give the default.
    EXPECT_EQ(body(get_emails, { { "count", (std::uint64_t(1) << 32) + 3 } })["count"], 3);
    // A negative count is not wrapped: -1 modulo 2^32 would be 4294967295 and would list all
    // twelve messages instead of ten.
    EXPECT_EQ(body(get_emails, { { "count", "2" } })["count"], 10);
    EXPECT_EQ(body(get_emails, { { "count", -1 } })["count"], 10);
}

TEST_F(MailToolsTest, AnswersThroughTheExecutorAsMarkdown)
{
    auto answer = fixture.answer("get_emails", { { "count", 1 } });
    // The keys stand in alphabetical order because nlohmann's default object is a sorted map.
    EXPECT_EQ(answer,
        "**Resultado:**\n```json\n{\n  \"count\": 1,\n  \"emails\": [\n    {\n      \"entry_id\": \"id-1\",\n"
        "      \"index\": \"1\",\n      \"received\": \"2024-03-01 12:01\",\n      \"sender\": \"p1@example.org\",\n"
        "      \"subject\": \"Assunto 1 | parte\"\n    }\n  ]\n}\n```");
    EXPECT_THAT(fixture.answer("read_email", { { "entry_id", "id-2" } }), ::testing::HasSubstr("\"subject\": \"Assunto 2\""));
    // Sending and searching are not registered.
    EXPECT_EQ(fixture.answer("send_email", { { "to", "a@example.org" }, { "subject", "s" } }),
        "Tool not registered: send_email. Contact support to add new tools.");
    // The refused call must not have reached the store.
    EXPECT_TRUE(store.sent.empty());
}

TEST_F(MailToolsTest, ReadsByEntryIdWhenItIsTextElseByIndex)
{
    auto message = json { { "body", "Linha 1\nLinha 2" }, { "cc", "" }, { "subject", "Assunto 3" }, { "to", "ana@example.org" } };
    EXPECT_EQ(body(read_email, { { "entry_id", "id-3" } }), message);
    // The entry_id is a number here, so it is passed over and the index decides: message 3, not 2.
    EXPECT_EQ(body(read_email, { { "entry_id", 2 }, { "index", 3 } }), message);
    // With no arguments the first message is read.
    EXPECT_EQ(body(read_email, json::object())["subject"], "Assunto 1");
    // Indexes start at 1, so 0 is out of range just as 13 is.
    EXPECT_EQ(error(read_email, { { "index", 0 } }), "Email not found or unable to read");
    EXPECT_EQ(error(read_email, { { "entry_id", "../id-3" } }), "Email not found or unable to read");
    EXPECT_EQ(error(read_email, { { "index", 13 } }), "Email not found or unable to read");
}

TEST_F(MailToolsTest, SearchesWithTheQueryInTheAnswer)
{
    EXPECT_EQ(error(search_emails, { { "count", 1 } }), "Missing 'query'");
    // Messages 1, 10, 11 and 12 contain this text. The count of 2 keeps the first two, which makes
    // id-10 the second hit.
    auto found = body(search_emails, { { "query", "Assunto 1" }, { "count", 2 } });
    EXPECT_EQ(found["query"], "Assunto 1");
    EXPECT_EQ(found["count"], 2);
    EXPECT_EQ(found["emails"][1]["entry_id"], "id-10");
}

TEST_F(MailToolsTest, StoreFailuresNameTheStep)
{
    store.failure = Error { "no Maildir inbox at /home/ana/Maildir" };
    EXPECT_EQ(error(get_emails, json::object()), "Failed to get emails: no Maildir inbox at /home/ana/Maildir");
    // A store that fails is told apart from a message that is not there, which gives "Email not
    // found or unable to read".
    EXPECT_EQ(error(read_email, json::object()), "Failed to read email: no Maildir inbox at /home/ana/Maildir");
    EXPECT_EQ(error(search_emails, { { "query", "x" } }), "Failed to search emails: no Maildir inbox at /home/ana/Maildir");

    // The planted failure is still set, but without a store it is not reached; the tool reports
    // the null pointer as an ordinary error.
    fixture.context.mail_store = nullptr;
    EXPECT_EQ(error(get_emails, json::object()), "Failed to get emails: mail is not set up");
}

TEST_F(MailToolsTest, SendsWithTheAttachmentsThatAreText)
{
    auto report = fixture.write("docs/relatório.txt", "conteúdo");
    // The number and the null among the attachments are skipped without an error, so the mail goes
    // out with the one path that is text.
    auto sent = body(send_email,
        { { "to", "bia@example.org" }, { "subject", "Oi" }, { "body", "Linha\nOutra" }, { "cc", "caio@example.org" },
            { "attachments", json::array({ 3, report.string(), nullptr }) } });
    EXPECT_EQ(sent,
        (json { { "message", "Email sent successfully" }, { "subject", "Oi" }, { "success", true },
            { "to", "bia@example.org" } }));
    ASSERT_EQ(store.sent.size(), 1u);
    auto const& mail = store.sent[0];
    EXPECT_EQ(mail.to, "bia@example.org");
    EXPECT_EQ(mail.body, "Linha\nOutra");
    EXPECT_EQ(mail.cc, "caio@example.org");
    ASSERT_EQ(mail.attachments.size(), 1u);
    // Just the last part of the path goes with the mail, not the folders on the sender's disk.
    EXPECT_EQ(mail.attachments[0].file_name, "relatório.txt");
    EXPECT_EQ(mail.attachments[0].content, "conteúdo");
}

TEST_F(MailToolsTest, NothingIsSentWhenAnArgumentOrAnAttachmentFails)
{
    auto fine = fixture.write("fine.txt", "x");
    struct Case {
        json args;
        std::string error;
    };
    // In the fourth case a readable attachment comes before the refused one, so the attachments
    // have to be checked and read before the store is asked to send.
    for (auto const& [args, expected] : {
             Case { { { "subject", "s" } }, "Missing 'to'" },
             Case { { { "to", 5 }, { "subject", "s" } }, "Missing 'to'" },
             Case { { { "to", "a@example.org" } }, "Missing 'subject'" },
             Case { { { "to", "a@example.org" }, { "subject", "s" }, { "attachments", { fine.string(), "/etc/shadow" } } },
                 "Path not allowed: /etc" },
             Case { { { "to", "a@example.org" }, { "subject", "s" }, { "attachments", { "/tmp/../etc/passwd" } } },
                 "Path traversal not allowed" },
             Case { { { "to", "a@example.org" }, { "subject", "s" },
                        { "attachments", { (fixture.temp / "missing.pdf").string() } } },
                 "Failed to read file: No such file or directory" },
         })
        EXPECT_EQ(error(send_email, args), expected) << args.dump();
    // Checked once after the loop: none of the six cases may have sent a mail.
    EXPECT_TRUE(store.sent.empty());
}

TEST_F(MailToolsTest, ARefusedOrUndeliverableMessageIsNoSuccess)
{
    json args { { "to", "a@example.org" }, { "subject", "s" } };
    // Here the store did its work and reports that the message was not accepted, which gives
    // "Failed to send". The planted failure below means that sending could not be carried out,
    // which gives "Failed to send email" and takes precedence over the delivery still set here.
    store.delivery = { false, "sendmail exited with status 1: 550 no such user" };
    EXPECT_EQ(error(send_email, args), "Failed to send: sendmail exited with status 1: 550 no such user");
    store.failure = Error { "sendmail was not found in PATH, /usr/sbin or /usr/lib" };
    EXPECT_EQ(error(send_email, args), "Failed to send email: sendmail was not found in PATH, /usr/sbin or /usr/lib");
}

}
}
