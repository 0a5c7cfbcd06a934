#pragma once

#include "platform/accessibility.h"

#include <nlohmann/json_fwd.hpp>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

namespace kesmor::platform {

// The accessibility tree read through AT-SPI by a helper process of its own
// (kesmor-accessibility, beside the program), which owns libatspi: libatspi
// cannot run in a process whose own windows are accessible without running
// their accessibility code on the wrong thread. The helper is started on the
// first call and kept; one request at a time goes to it over a pipe, one JSON
// line each way. A call that has no answer within CALL_LIMIT fails, and the
// helper is killed and started afresh for the next call; so is one that
// ended or answered nonsense. Any thread.
class AtspiAccessibility final : public Accessibility {
public:
    static constexpr std::chrono::seconds CALL_LIMIT { 10 };

    explicit AtspiAccessibility(std::filesystem::path helper, std::chrono::milliseconds call_limit = CALL_LIMIT);
    // Ends the helper.
    ~AtspiAccessibility() override;
    AtspiAccessibility(AtspiAccessibility const&) = delete;
    AtspiAccessibility& operator=(AtspiAccessibility const&) = delete;

    Result<std::optional<AccessibleElement>> focused_element(std::string const& foreground_title) override;
    Result<InvokeOutcome> invoke_element(
        std::string const& foreground_title, std::string const& name, std::string const& type) override;
    Result<std::optional<std::vector<ElementLine>>> read_window(std::string const& title, std::uint64_t limit) override;
    Result<std::optional<std::vector<ElementLine>>> read_first_named_window(std::uint64_t limit) override;

private:
    // Sends the request and waits for the answer's value under key.
    Result<nlohmann::json> ask(nlohmann::json const& request, char const* key);
    Result<void> start();
    void stop();

    std::filesystem::path const m_helper;
    std::chrono::milliseconds const m_call_limit;
    std::mutex m_mutex;  // held for a whole request: the pipe carries one at a time
    pid_t m_pid = -1;
    int m_requests = -1;
    int m_answers = -1;
    std::string m_pending;  // read past the end of the last answer
};

}
