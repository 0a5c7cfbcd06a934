#pragma once

#include "commands/crypto/value_cipher.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kesmor::crypto {

// The last derived current key with the machine password and salt it came
// from. One lives for the whole process. The lock guards only the compare
// and the store, never a derivation. Any thread.
class KeyCache {
public:
    // The key, when the entry was made from this password and salt.
    std::optional<CipherKey> find(std::string_view password, Salt const& salt) const;

    // Replaces the entry.
    void store(std::string_view password, Salt const& salt, CipherKey const& key);

private:
    struct Entry {
        std::string password;
        Salt salt;
        CipherKey key;
    };

    mutable std::mutex m_mutex;
    std::optional<Entry> m_entry;
};

}
