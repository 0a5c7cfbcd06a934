#pragma once

#include "db/connection.h"
#include "platform/result.h"

#include <memory>
#include <mutex>
#include <type_traits>

namespace kesmor::db {

// The program's one database connection behind one lock. Every use of the
// connection happens inside locked() or transaction(), which hold the lock for
// the whole body, so the statements of two commands never interleave.
//
// The lock carries a poisoned mark: when a body ends by an exception, the mark
// is set for the life of the process and every later call answers POISONED
// without touching the connection. Any thread.
class Database {
public:
    static constexpr char const* POISONED = "poisoned lock: another task failed inside";

    explicit Database(Connection connection)
        : m_connection(std::move(connection))
    {
    }

    // Runs body(connection) under the lock. The body returns a Result.
    template<typename Body>
    auto locked(Body&& body) -> std::invoke_result_t<Body&, Connection&>
    {
        std::lock_guard guard(m_mutex);
        if (m_poisoned)
            return Error { POISONED };
        try {
            return body(m_connection);
        } catch (...) {
            m_poisoned = true;
            throw;
        }
    }

    // Runs body(connection) under the lock inside one transaction: committed
    // when the body succeeds, rolled back when it fails or throws, so a command
    // that fails half-way leaves nothing of what it wrote.
    template<typename Body>
    auto transaction(Body&& body) -> std::invoke_result_t<Body&, Connection&>
    {
        return locked([&](Connection& connection) -> std::invoke_result_t<Body&, Connection&> {
            if (auto begun = connection.execute("BEGIN IMMEDIATE"); !begun.ok())
                return begun.release_error();
            Rollback guard { connection };
            auto result = body(connection);
            if (!result.ok())
                return result;
            if (auto committed = connection.execute("COMMIT"); !committed.ok())
                return committed.release_error();
            guard.armed = false;
            return result;
        });
    }

    bool poisoned() const
    {
        std::lock_guard guard(m_mutex);
        return m_poisoned;
    }

private:
    struct Rollback {
        Connection& connection;
        bool armed = true;
        ~Rollback()
        {
            if (armed)
                (void)connection.execute("ROLLBACK");
        }
    };

    mutable std::mutex m_mutex;
    bool m_poisoned = false;
    Connection m_connection;
};

}
