/*
 * Gives a POSIX descriptor one owner at a time, movable but not copyable.
 */
#pragma once

#include <utility>
#include <unistd.h>

namespace kesmor::platform {

// A descriptor closed when its holder ends; -1 holds nothing.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    // The by-value parameter leaves with the old descriptor and closes it when destroyed:
    // assigning a holder of 5 over 3 closes 3.
    FileDescriptor& operator=(FileDescriptor other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

}
