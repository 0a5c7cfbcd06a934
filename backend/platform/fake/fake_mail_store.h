/*
 * Serves mail from a list in memory and collects what is sent. Listing and searching share one
 * filter loop that returns summaries, while the two read calls return full messages from the same
 * entries. Each call takes the mutex and checks failure before it does anything else, so a failing
 * send records nothing.
 */
#pragma once

#include "platform/mail_store.h"

#include <mutex>

namespace kesmor::platform {

// Mail a test sets directly, newest first, and a record of what was sent.
// A failure a test sets is every call's answer.
class FakeMailStore final : public MailStore {
public:
    // The two halves are set separately: lists and lookups by id use summary, and message is only
    // handed back.
    struct Stored {
        MailSummary summary;
        MailMessage message;
    };

    std::vector<Stored> inbox;
    std::optional<Error> failure;
    MailDelivery delivery { true, {} };
    std::vector<OutgoingMail> sent;

    Result<std::vector<MailSummary>> newest(std::size_t count) override
    {
        return list(count, [](Stored const&) { return true; });
    }

    Result<std::vector<MailSummary>> search(std::string_view query, std::size_t count) override
    {
        return list(count, [&](Stored const& stored) {
            // A plain substring match on subject or sender, sensitive to letter case; an empty
            // query matches every mail.
            return stored.summary.subject.find(query) != std::string::npos
                || stored.summary.sender.find(query) != std::string::npos;
        });
    }

    Result<std::optional<MailMessage>> read_by_id(std::string_view entry_id) override
    {
        std::lock_guard lock(m_mutex);
        if (failure)
            return *failure;
        for (auto const& stored : inbox)
            if (stored.summary.entry_id == entry_id)
                return std::optional(stored.message);
        return std::optional<MailMessage>();
    }

    Result<std::optional<MailMessage>> read_at(std::size_t position) override
    {
        std::lock_guard lock(m_mutex);
        if (failure)
            return *failure;
        // Positions count from 1, so with three mails 1 to 3 are found, while 0 and 4 give an
        // empty success, not an error.
        if (position == 0 || position > inbox.size())
            return std::optional<MailMessage>();
        return std::optional(inbox[position - 1].message);
    }

    Result<MailDelivery> send(OutgoingMail const& mail) override
    {
        std::lock_guard lock(m_mutex);
        if (failure)
            return *failure;
        sent.push_back(mail);
        // The mail stays in sent whatever delivery says.
        return delivery;
    }

private:
    template<typename Match>
    Result<std::vector<MailSummary>> list(std::size_t count, Match match)
    {
        std::lock_guard lock(m_mutex);
        if (failure)
            return *failure;
        std::vector<MailSummary> found;
        // Keeps the order of inbox, which isn't sorted here, and stops adding at count; a count of
        // 0 gives an empty list.
        for (auto const& stored : inbox)
            if (found.size() < count && match(stored))
                found.push_back(stored.summary);
        return found;
    }

    // Guards the calls against each other, not a test's direct use of the public fields.
    std::mutex m_mutex;
};

}
