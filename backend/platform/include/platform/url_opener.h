#pragma once

#include "platform/result.h"

#include <string>

namespace kesmor::platform {

// Hands an address to the desktop's handler for its scheme (the default web
// browser for https, the mail program for mailto). Any thread.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // Starts the handler with the address as one argument and does not wait
    // for it. Fails with the desktop's own text when no handler can be found
    // or started.
    virtual Result<void> open(std::string const& url) = 0;
};

}
