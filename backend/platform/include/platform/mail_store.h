#pragma once

#include "platform/result.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesmor::platform {

// One message of a listing.
struct MailSummary {
    std::string entry_id;  // names the message to read_by_id
    std::string subject;   // decoded, "" when it has none
    std::string sender;    // the first address of From, or "Unknown"
    std::string received;  // local time, "yyyy-MM-dd HH:mm"
};

struct MailMessage {
    std::string subject;
    std::string body;  // the plain text, or the HTML part reduced to text
    std::string to;    // decoded addresses, "Name <address>" joined by ", "
    std::string cc;
};

struct MailAttachment {
    std::string file_name;
    std::string content;
};

// A message to send. Line breaks in the header values count as blanks.
struct OutgoingMail {
    std::string to;  // one or more addresses, comma separated
    std::string subject;
    std::string body;  // plain text
    std::string cc;    // may be empty
    std::vector<MailAttachment> attachments;
};

// What the mail system said of a message handed to it.
struct MailDelivery {
    bool accepted = false;
    // Why it was not: "sendmail exited with status 1: {its first error line}".
    std::string refusal;
};

// Where a store keeps its mail and how long handing a message over may take.
struct MailStoreOptions {
    // The user's mailbox; found the system's way when unset.
    std::optional<std::filesystem::path> root;
    std::chrono::milliseconds send_timeout { 60'000 };
};

// The user's mail: the inbox, read only (nothing is moved, flagged or
// deleted), and a way to send. Listings are newest first. Errors are
// readable texts naming what failed ("no Maildir inbox at /home/ana/Maildir").
// Any thread; calls may overlap.
class MailStore {
public:
    virtual ~MailStore() = default;

    // The newest count messages. A message that cannot be read is left out.
    virtual Result<std::vector<MailSummary>> newest(std::size_t count) = 0;

    // The newest count messages whose subject or sender holds query, letter
    // case aside.
    virtual Result<std::vector<MailSummary>> search(std::string_view query, std::size_t count) = 0;

    // The message with that entry id; nullopt when none has it or it cannot
    // be read.
    virtual Result<std::optional<MailMessage>> read_by_id(std::string_view entry_id) = 0;

    // The message at a place of the listing, 1 being the newest; nullopt when
    // there is none there.
    virtual Result<std::optional<MailMessage>> read_at(std::size_t position) = 0;

    // Builds the message and hands it to the mail system. Fails when it
    // cannot be built (no address in "to") or handed over (no mail program);
    // the delivery says whether the mail system took it.
    virtual Result<MailDelivery> send(OutgoingMail const& mail) = 0;
};

}
