#pragma once

#include "platform/clipboard.h"

namespace kesmor::platform {

// The CLIPBOARD selection of the default display through GTK, as UTF-8 text.
// GTK thread.
class GtkTextClipboard final : public Clipboard {
public:
    void request_text(std::function<void(std::optional<std::string>)> done) override;
    Result<void> set_text(std::string const& text) override;
};

}
