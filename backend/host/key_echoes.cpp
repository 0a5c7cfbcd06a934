#include "key_echoes.h"

#include <algorithm>

namespace kesmor::host {

KeyEchoes::Key KeyEchoes::key_of(GdkEventKey const& event)
{
    // A copy carries the time of the X event it was made from, which no
    // other key event of the same key shares.
    return { event.type, event.time, event.keyval, event.hardware_keycode, event.state };
}

bool KeyEchoes::take(GdkEventKey const& event)
{
    auto found = std::find(m_received.begin(), m_received.end(), key_of(event));
    if (found == m_received.end())
        return false;
    m_received.erase(found);
    return true;
}

bool KeyEchoes::pass(GdkEventKey const& event)
{
    if (take(event))
        return true;
    m_received.push_back(key_of(event));
    if (m_received.size() > KEPT)
        m_received.pop_front();
    return false;
}

}
