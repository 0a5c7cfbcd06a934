#pragma once

#include <string>

namespace kesmor::crypto {

// Empties this thread's OpenSSL error queue and returns the description of the
// oldest error in it, or "unknown error" when it held none.
std::string take_openssl_error();

}
