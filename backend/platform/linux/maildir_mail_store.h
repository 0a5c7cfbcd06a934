#pragma once

#include "platform/mail_store.h"

namespace kesmor::platform {

class ProcessRunner;

// The inbox of a Maildir (the messages of its cur/ and new/ folders, read
// with GMime) and sendmail. The root is the options' one, else the first of
// $KESMOR_MAILDIR, $MAILDIR and ~/Maildir that is set and absolute; it is
// looked up on every call. A message's entry id is its unique name (its file
// name up to any ":"); messages are newest first by the time their file was
// last modified, which is when it was delivered. Messages go to the first
// sendmail of PATH, /usr/sbin and /usr/lib, as "sendmail -t -oi" with the
// message on its standard input. Any thread.
class MaildirMailStore final : public MailStore {
public:
    // The runner must outlive the store.
    MaildirMailStore(ProcessRunner& runner, MailStoreOptions options);

    Result<std::vector<MailSummary>> newest(std::size_t count) override;
    Result<std::vector<MailSummary>> search(std::string_view query, std::size_t count) override;
    Result<std::optional<MailMessage>> read_by_id(std::string_view entry_id) override;
    Result<std::optional<MailMessage>> read_at(std::size_t position) override;
    Result<MailDelivery> send(OutgoingMail const& mail) override;

private:
    std::filesystem::path root() const;

    ProcessRunner& m_runner;
    MailStoreOptions m_options;
};

}
