/*
 * Stands in for the accessibility tree in tests. Each query appends a line with its arguments to
 * one shared log, then returns a copy of the answer set for it, whatever those arguments were. The
 * log therefore shows the order of calls across all the queries.
 */
#pragma once

#include "platform/accessibility.h"

#include <string>
#include <vector>

namespace kesmor::platform {

// Answers that a test sets; records each call as a line: "focused Editor",
// "invoke Editor|OK|button", "read Editor|50", "read_first_named 50".
class FakeAccessibility final : public Accessibility {
public:
    // The default is a success that holds nothing, as when there is no foreground window; an Error
    // here means the tree could not be asked.
    Result<std::optional<AccessibleElement>> focused = std::optional<AccessibleElement>();
    Result<InvokeOutcome> invoked = InvokeOutcome();
    Result<std::optional<std::vector<ElementLine>>> window = std::optional<std::vector<ElementLine>>();
    Result<std::optional<std::vector<ElementLine>>> first_named = std::optional<std::vector<ElementLine>>();
    // Logged before the answer is returned, so failing calls appear too. No lock guards it.
    std::vector<std::string> calls;

    Result<std::optional<AccessibleElement>> focused_element(std::string const& foreground_title) override
    {
        calls.push_back("focused " + foreground_title);
        return focused;
    }

    Result<InvokeOutcome> invoke_element(
        std::string const& foreground_title, std::string const& name, std::string const& type) override
    {
        calls.push_back("invoke " + foreground_title + "|" + name + "|" + type);
        return invoked;
    }

    Result<std::optional<std::vector<ElementLine>>> read_window(std::string const& title, std::uint64_t limit) override
    {
        calls.push_back("read " + title + "|" + std::to_string(limit));
        return window;
    }

    Result<std::optional<std::vector<ElementLine>>> read_first_named_window(std::uint64_t limit) override
    {
        calls.push_back("read_first_named " + std::to_string(limit));
        return first_named;
    }
};

}
