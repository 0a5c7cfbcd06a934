#pragma once

#include "platform/mail_store.h"

#include <gmime/gmime.h>

#include <optional>
#include <string>
#include <string_view>

namespace kesmor::platform {

// The parser options of every message read or written here, GMime being set
// up on first use: header text in no declared charset is read as UTF-8, else
// as Windows-1252, else as Latin-1. Any thread.
GMimeParserOptions* mail_parser_options();

// What a listing shows of a message, from its header block.
struct MailHeaders {
    std::string subject;  // decoded
    std::string sender;   // the first address of From, or "Unknown"
    std::string from;     // the whole From header, decoded, for searching
};

// The header block of a message: its start up to the first empty line.
std::optional<MailHeaders> parse_mail_headers(std::string_view header_block);

// The whole message: subject, To and Cc decoded, and its body, the first
// text/plain part that is no attachment (in UTF-8), else the first such
// text/html part reduced to text.
std::optional<MailMessage> parse_mail_message(std::string_view bytes);

}
