/*
 * Overrides environment variables for the life of an object. Both constructors go through set(),
 * which records the old value in m_saved before apply() changes it, and the destructor applies the
 * records again. Nested objects for the same name restore correctly when they end in reverse
 * order, as locals do.
 */
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace kesmor::testing {

// Sets (or, without a value, removes) variables of this process's environment
// and puts back what they held when the object ends.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string const& name, std::optional<std::string> const& value) { set(name, value); }

    explicit ScopedEnvironment(std::map<std::string, std::string> const& values)
    {
        for (auto const& [name, value] : values)
            set(name, value);
    }

    ScopedEnvironment(ScopedEnvironment const&) = delete;
    ScopedEnvironment& operator=(ScopedEnvironment const&) = delete;

    ~ScopedEnvironment()
    {
        for (auto const& [name, value] : m_saved)
            apply(name, value);
    }

private:
    void set(std::string const& name, std::optional<std::string> const& value)
    {
        char const* previous = std::getenv(name.c_str());
        // Copied into a string because setenv may invalidate getenv's pointer; nullopt records a
        // variable that was unset, which differs from an empty one.
        m_saved.try_emplace(name, previous ? std::optional<std::string>(previous) : std::nullopt);
        apply(name, value);
    }

    static void apply(std::string const& name, std::optional<std::string> const& value)
    {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    std::map<std::string, std::optional<std::string>> m_saved;
};

}
