#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>

namespace kesmor::platform {

// One open descriptor, closed when the owner goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    UniqueFd& operator=(UniqueFd other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~UniqueFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset() { *this = UniqueFd(); }

private:
    int m_fd = -1;
};

// The system's text for an errno value ("No such file or directory").
inline std::string errno_text(int value)
{
    char buffer[256];
    // The GNU strerror_r, which may answer a static text instead of the buffer.
    return strerror_r(value, buffer, sizeof buffer);
}

}
