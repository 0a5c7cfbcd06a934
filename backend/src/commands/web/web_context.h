#pragma once

#include <chrono>
#include <string>

namespace kesmor::web {

// The endpoints and time limits of the two network commands. Start-up builds
// one with the defaults; tests point the origins at fake peers on loopback.
// The commands only read it, so any number of them may run at once.
struct WebContext {
    static constexpr char const* DEFAULT_ANTHROPIC_ORIGIN = "https://api.anthropic.com";
    static constexpr char const* DEFAULT_SEARCH_ORIGIN = "https://search.sapti.me";

    // Origins without a trailing slash.
    std::string anthropic_origin = DEFAULT_ANTHROPIC_ORIGIN;
    std::string search_origin = DEFAULT_SEARCH_ORIGIN;

    std::chrono::milliseconds anthropic_timeout { 120'000 };
    std::chrono::milliseconds search_timeout { 30'000 };
};

}
