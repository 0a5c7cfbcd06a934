/*
 * Holds one derived key under a mutex and returns it by copy, so a caller's key stays valid when
 * another thread replaces the entry.
 */
#include "commands/crypto/key_cache.h"

namespace kesmor::crypto {

std::optional<CipherKey> KeyCache::find(std::string_view password, Salt const& salt) const
{
    std::lock_guard lock(m_mutex);
    if (m_entry && m_entry->password == password && m_entry->salt == salt)
        return m_entry->key;
    return std::nullopt;
}

void KeyCache::store(std::string_view password, Salt const& salt, CipherKey const& key)
{
    std::lock_guard lock(m_mutex);
    m_entry = Entry { std::string(password), salt, key };
}

}
