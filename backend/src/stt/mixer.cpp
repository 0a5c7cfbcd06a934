/*
 * Queues each device's samples in its own lane and emits sums only as far as the shortest lane
 * reaches.
 */
#include "stt/mixer.h"

#include <algorithm>

namespace kesmor::stt {

Mixer::Mixer(std::size_t lanes)
    : m_lanes(lanes)
{
}

void Mixer::push(std::size_t lane, std::span<float const> samples, std::vector<float>& out)
{
    // at() throws std::out_of_range for an unknown lane before anything is changed.
    m_lanes.at(lane).insert(m_lanes[lane].end(), samples.begin(), samples.end());

    // With 500 samples in one lane and 320 in the other, 320 are summed and 180 wait.
    std::size_t ready = m_lanes.front().size();
    for (auto const& other : m_lanes)
        ready = std::min(ready, other.size());
    for (std::size_t i = 0; i < ready; ++i) {
        float sum = 0.0f;
        for (auto const& other : m_lanes)
            sum += other[i];
        out.push_back(std::clamp(sum, -1.0f, 1.0f));
    }
    for (auto& other : m_lanes)
        other.erase(other.begin(), other.begin() + static_cast<std::ptrdiff_t>(ready));

    bool any_empty = std::ranges::any_of(m_lanes, [](auto const& l) { return l.empty(); });
    if (!any_empty)
        return;
    for (auto& other : m_lanes) {
        // Exactly 3200 samples still wait; 3201 all pass.
        if (other.size() > SOLO_AFTER) {
            out.insert(out.end(), other.begin(), other.end());
            other.clear();
        }
    }
}

}
