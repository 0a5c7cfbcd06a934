#pragma once

#include "platform/result.h"

#include <nlohmann/json_fwd.hpp>

namespace kesmor::tools {

struct NativeToolContext;

// The bodies of the e-mail tools, over the context's mail store. Counts are
// non-negative integers taken modulo 2^32; texts count only as JSON strings.

// get_emails: {"count", "emails": [{"entry_id", "index" ("1" for the newest),
// "received", "sender", "subject"}]} for the newest "count" (default 10)
// messages. Error: "Failed to get emails: {}".
Result<nlohmann::json> get_emails(nlohmann::json const& args, NativeToolContext& context);

// read_email: {"body", "cc", "subject", "to"} of the message whose entry id is
// "entry_id" when that is a string, else of the one at "index" (default 1,
// the newest). Errors: "Email not found or unable to read", "Failed to read
// email: {}".
Result<nlohmann::json> read_email(nlohmann::json const& args, NativeToolContext& context);

// search_emails: as get_emails, with "query" (required: "Missing 'query'")
// added, for the newest "count" (default 10) messages whose subject or sender
// holds the query, letter case aside. Error: "Failed to search emails: {}".
Result<nlohmann::json> search_emails(nlohmann::json const& args, NativeToolContext& context);

// send_email: sends "body" (default empty) to "to" with "subject" (both
// required: "Missing 'to'", "Missing 'subject'"), copied to "cc" when given,
// with each string of "attachments" read as a file, through the path guard
// first; nothing is sent when one of them is refused or cannot be read.
// Answers {"message": "Email sent successfully", "subject", "success": true,
// "to"}. Errors: the guard's text, "Failed to read file: {}", "Failed to send
// email: {}" when the message could not be handed over, "Failed to send: {}"
// when the mail system refused it.
Result<nlohmann::json> send_email(nlohmann::json const& args, NativeToolContext& context);

}
