#pragma once

#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

namespace kesmor::stt {

// The captured samples not yet sent, oldest first: ten seconds of the one
// 16 kHz mono stream at most. A ring allocated once; when it is full, the
// oldest samples make room. Any thread: the capture threads append, the
// speech worker drains, stop_stt clears.
class SampleQueue {
public:
    static constexpr std::size_t CAPACITY = 160'000;

    SampleQueue();

    void append(std::span<float const> samples);
    // Moves every queued sample to the end of out, oldest first.
    void drain_into(std::vector<float>& out);
    void clear();
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::vector<float> m_ring;
    std::size_t m_head = 0;  // index of the oldest sample
    std::size_t m_size = 0;
};

}
