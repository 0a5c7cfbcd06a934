#pragma once

namespace kesmor::bridge {

// What the command bodies that take the application handle need of the running
// application: its windows, events, paths and AppState. The desktop host
// provides the implementation; the command table only carries it to the
// bodies, so members are added here as bodies come to need them.
class AppHandle {
public:
    virtual ~AppHandle() = default;
};

}
