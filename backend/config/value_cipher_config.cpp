/*
 * Supplies the built-in key suffix for values from older releases.
 */
#include "value_cipher_config.h"

namespace kesmor::config {

ValueCipherConfig built_in_value_cipher_config()
{
    return ValueCipherConfig { .legacy_key_suffix = "pomrex-vault-k4" };
}

}
