#pragma once

#include "platform/mail_store.h"

#include <string>

namespace kesmor::platform {

// The message as its bytes, built by GMime: To and Cc parsed as address
// lists and written anew from what was parsed, the subject encoded where it
// is not ASCII, the body as UTF-8 text/plain, and each attachment a base64
// part of its own in a multipart/mixed message. A line break in a header
// value counts as a blank, so no value can start a header of its own.
// Lines end with LF, as a local mail program takes them. Fails when "to"
// holds no address, or "cc" is given and holds none.
Result<std::string> compose_mail(OutgoingMail const& mail);

}
