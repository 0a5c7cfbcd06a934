#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

namespace kesmor::mcp {

// Keeps two installations of one server folder from running at once: the
// second waits for the first and then finds its result. Any thread.
class InstallLocks {
public:
    class Held {
    public:
        Held(InstallLocks& locks, std::string name);
        Held(Held const&) = delete;
        Held& operator=(Held const&) = delete;
        ~Held();

    private:
        InstallLocks& m_locks;
        std::string m_name;
    };

    // Waits until no other caller holds the name, then holds it until the
    // result ends.
    [[nodiscard]] Held hold(std::string name) { return Held(*this, std::move(name)); }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::set<std::string> m_busy;
};

}
