#pragma once

#include "platform/url_opener.h"

namespace kesmor::platform {

// Opens addresses with the desktop's default handler for their scheme, as
// the freedesktop MIME associations name it (x-scheme-handler/https and so
// on), through GIO. The handler receives the address as one argument of its
// own; no shell reads it. Any thread.
class GioUrlOpener final : public UrlOpener {
public:
    Result<void> open(std::string const& url) override;
};

}
