/*
 * Collects console lines for a test by standing in as the console's sink while the object lives.
 * Lines are stored under a mutex and readers get copies, so a test can look at them while other
 * threads still write.
 */
#pragma once

#include "platform/console.h"

#include <mutex>
#include <string>
#include <vector>

namespace kesmor::testing {

// Captures every console line while it lives.
class ConsoleCapture {
public:
    struct Line {
        console::Stream stream;
        std::string text;
    };

    ConsoleCapture()
    {
        // The sink keeps this object's address until the destructor replaces it; the mutex member
        // already rules out copying and moving.
        console::set_sink([this](console::Stream stream, std::string_view text) {
            std::lock_guard guard(m_mutex);
            m_lines.push_back({ stream, std::string(text) });
        });
    }
    ~ConsoleCapture() { console::set_sink({}); }

    std::vector<Line> lines() const
    {
        std::lock_guard guard(m_mutex);
        return m_lines;
    }

    std::vector<std::string> texts(console::Stream stream) const
    {
        std::vector<std::string> out;
        for (auto const& line : lines())
            if (line.stream == stream)
                out.push_back(line.text);
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

}
