#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <vector>

namespace kesmor::stt {

// Makes one signal of several devices recorded at the same rate: one lane per
// device, and samples that have arrived on every lane are summed and clamped
// to [-1, 1], so the stream stays aligned however the devices' blocks fall.
// A device that delivers nothing cannot hold the other back: a lane that has
// gathered more than SOLO_AFTER samples while another is empty passes alone.
// Not thread-safe; the capture guards it.
class Mixer {
public:
    static constexpr std::size_t SOLO_AFTER = 3200;  // 200 ms

    explicit Mixer(std::size_t lanes);

    // Adds samples to a lane and appends to out what is ready.
    void push(std::size_t lane, std::span<float const> samples, std::vector<float>& out);

private:
    std::vector<std::deque<float>> m_lanes;
};

}
