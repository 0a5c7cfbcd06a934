/*
 * Answers mail requests by passing tool arguments to the mail store in the context and shaping
 * what comes back as JSON. Every call gets the store through store_of, and store failures go
 * through prefixed, so both kinds of error begin with the FAILURE text of the tool that was
 * called. Listing and searching share one answer layout, whose entry ids can be handed back to
 * read a single message. Sending gathers the whole message, attachment contents included, before
 * the store is asked to send it.
 */
#include "commands/tools/mail_tools.h"

#include "commands/tools/document_tools.h"
#include "commands/tools/native_tool_context.h"
#include "commands/tools/path_guard.h"
#include "commands/tools/tool_arguments.h"
#include "commands/tools/tool_errors.h"
#include "platform/mail_store.h"
#include "platform/whole_file.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>

namespace kesmor::tools {
namespace {

constexpr std::size_t DEFAULT_COUNT = 10;

// A count argument, its low 32 bits.
std::size_t count_arg(nlohmann::json const& args, std::string_view key, std::size_t fallback)
{
    // The cast drops the high bits rather than limiting the value: 4294967297 becomes 1, and
    // 4294967296 becomes 0, not the fallback.
    auto value = parse_unsigned_arg(args, key);
    return value ? static_cast<std::uint32_t>(*value) : fallback;
}

// The store, or the failure text of a program built without one.
Result<platform::MailStore*> store_of(NativeToolContext& context, std::string_view failure)
{
    // The prefix already ends in ": ", so get_emails answers "Failed to get emails: mail is not
    // set up". The pointer returned is borrowed from the context.
    if (!context.mail_store)
        return Error { fmt::format("{}mail is not set up", failure) };
    return context.mail_store;
}

// Puts the tool's prefix before a store error and hands a success through unchanged, so that
// KESMOR_TRY can unwrap it at the call.
template<typename T>
Result<T> prefixed(Result<T> result, std::string_view prefix)
{
    if (!result)
        return Error { fmt::format("{}{}", prefix, result.error().message) };
    return result;
}

// The index is a string counted from 1 within this list. In a search answer it is the place among
// the matches, so the entry id is what leads read_email to the same message.
nlohmann::json listing(std::vector<platform::MailSummary> const& summaries)
{
    auto emails = nlohmann::json::array();
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        auto const& mail = summaries[i];
        emails.push_back({
            { "entry_id", mail.entry_id },
            { "index", std::to_string(i + 1) },
            { "received", mail.received },
            { "sender", mail.sender },
            { "subject", mail.subject },
        });
    }
    return nlohmann::json { { "count", summaries.size() }, { "emails", std::move(emails) } };
}

// An absent or non-array "attachments" means no attachments rather than an error, and items that
// are not strings are passed over. The first path that is refused or cannot be read ends the whole
// list with its error.
Result<std::vector<platform::MailAttachment>> read_attachments(nlohmann::json const& args)
{
    std::vector<platform::MailAttachment> attachments;
    if (!args.is_object())
        return attachments;
    auto list = args.find("attachments");
    if (list == args.end() || !list->is_array())
        return attachments;
    for (auto const& item : *list) {
        if (!item.is_string())
            continue;
        auto const& given = item.get_ref<std::string const&>();
        // The guard comes before the read, and the read uses the path the guard returned, not the
        // text given.
        auto path = KESMOR_TRY(guard_tool_path(given));
        auto content = platform::read_whole_file(path, std::nullopt);
        if (!content)
            return read_file_error(content.error().message);
        // The attachment is named after the text given, not the guarded path; a text that yields
        // no file name gets the default one.
        auto name = file_name_text(given);
        attachments.push_back({ name.empty() ? std::string(DEFAULT_DOCUMENT_NAME) : std::move(name),
            std::move(content).value() });
    }
    return attachments;
}

}

Result<nlohmann::json> get_emails(nlohmann::json const& args, NativeToolContext& context)
{
    constexpr std::string_view FAILURE = "Failed to get emails: ";
    auto* store = KESMOR_TRY(store_of(context, FAILURE));
    auto newest = KESMOR_TRY(prefixed(store->newest(count_arg(args, "count", DEFAULT_COUNT)), FAILURE));
    return listing(newest);
}

Result<nlohmann::json> read_email(nlohmann::json const& args, NativeToolContext& context)
{
    constexpr std::string_view FAILURE = "Failed to read email: ";
    auto* store = KESMOR_TRY(store_of(context, FAILURE));
    auto entry_id = text_arg(args, "entry_id");
    // Any string "entry_id" wins over "index", even an empty one; the index is used only when
    // text_arg finds no text.
    auto found = KESMOR_TRY(prefixed(
        entry_id ? store->read_by_id(*entry_id) : store->read_at(count_arg(args, "index", 1)), FAILURE));
    // The store answered but has no such message. This is separate from a store failure, which has
    // already returned with the prefix.
    if (!found)
        return Error { "Email not found or unable to read" };
    return nlohmann::json {
        { "body", std::move(found->body) },
        { "cc", std::move(found->cc) },
        { "subject", std::move(found->subject) },
        { "to", std::move(found->to) },
    };
}

Result<nlohmann::json> search_emails(nlohmann::json const& args, NativeToolContext& context)
{
    auto query = text_arg(args, "query");
    if (!query)
        return Error { "Missing 'query'" };
    constexpr std::string_view FAILURE = "Failed to search emails: ";
    auto* store = KESMOR_TRY(store_of(context, FAILURE));
    auto found = KESMOR_TRY(prefixed(store->search(*query, count_arg(args, "count", DEFAULT_COUNT)), FAILURE));
    auto answer = listing(found);
    answer["query"] = *query;
    return answer;
}

Result<nlohmann::json> send_email(nlohmann::json const& args, NativeToolContext& context)
{
    auto to = text_arg(args, "to");
    if (!to)
        return Error { "Missing 'to'" };
    auto subject = text_arg(args, "subject");
    if (!subject)
        return Error { "Missing 'subject'" };
    constexpr std::string_view FAILURE = "Failed to send email: ";
    auto* store = KESMOR_TRY(store_of(context, FAILURE));
    // Files are read after the required texts and the store are checked, so a call that lacks one
    // of those reads no file.
    auto attachments = KESMOR_TRY(read_attachments(args));
    platform::OutgoingMail mail {
        .to = std::string(*to),
        .subject = std::string(*subject),
        .body = std::string(text_arg(args, "body").value_or("")),
        .cc = std::string(text_arg(args, "cc").value_or("")),
        .attachments = std::move(attachments),
    };
    // Two outcomes are told apart: an error from send itself gets the "Failed to send email: "
    // prefix, while a delivery that is not accepted carries the refusal text and is answered as
    // "Failed to send: ".
    auto delivery = KESMOR_TRY(prefixed(store->send(mail), FAILURE));
    if (!delivery.accepted)
        return Error { fmt::format("Failed to send: {}", delivery.refusal) };
    return nlohmann::json {
        { "message", "Email sent successfully" },
        { "subject", *subject },
        { "success", true },
        { "to", *to },
    };
}

}
