#pragma once

#include <string>

namespace kesmor::config {

// Settings of the value cipher that are built into the program.
struct ValueCipherConfig {
    // Appended to the machine password to form the key of values that older
    // releases wrote. It only ever decrypts; changing it makes those values
    // unreadable.
    std::string legacy_key_suffix;
};

// The values this build carries.
ValueCipherConfig built_in_value_cipher_config();

}
