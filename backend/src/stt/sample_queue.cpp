/*
 * Keeps the newest samples in a fixed ring described by a head index and a count, both changed
 * only under the mutex. Appending and draining each copy in up to two pieces, because the data may
 * wrap past the ring's end.
 */
#include "stt/sample_queue.h"

#include <algorithm>

namespace kesmor::stt {

SampleQueue::SampleQueue()
    : m_ring(CAPACITY)
{
}

void SampleQueue::append(std::span<float const> samples)
{
    // Only the newest CAPACITY samples of a block can stay anyway.
    if (samples.size() > CAPACITY)
        samples = samples.last(CAPACITY);
    std::lock_guard lock(m_mutex);
    // With 159000 queued from index 0, adding 2000 drops 1000: head becomes 1000 and size 158000.
    // The tail is then 159000, so 1000 samples fill the end and 1000 go to the start.
    auto overflow = (m_size + samples.size() > CAPACITY) ? m_size + samples.size() - CAPACITY : 0;
    m_head = (m_head + overflow) % CAPACITY;
    m_size -= overflow;
    auto tail = (m_head + m_size) % CAPACITY;
    auto first = std::min(samples.size(), CAPACITY - tail);
    std::copy_n(samples.begin(), first, m_ring.begin() + static_cast<std::ptrdiff_t>(tail));
    std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), m_ring.begin());
    m_size += samples.size();
}

void SampleQueue::drain_into(std::vector<float>& out)
{
    std::lock_guard lock(m_mutex);
    // The piece from head to the ring's end is the older one, so it goes first.
    auto first = std::min(m_size, CAPACITY - m_head);
    auto begin = m_ring.begin() + static_cast<std::ptrdiff_t>(m_head);
    out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(first));
    out.insert(out.end(), m_ring.begin(), m_ring.begin() + static_cast<std::ptrdiff_t>(m_size - first));
    m_head = 0;
    m_size = 0;
}

void SampleQueue::clear()
{
    std::lock_guard lock(m_mutex);
    m_head = 0;
    m_size = 0;
}

std::size_t SampleQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return m_size;
}

}
