/*
 * Takes the oldest queued OpenSSL error code, clears the rest and formats it as text.
 */
#include "commands/crypto/openssl_error.h"

#include <openssl/err.h>

namespace kesmor::crypto {

std::string take_openssl_error()
{
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}
