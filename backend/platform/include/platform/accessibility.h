#pragma once

#include "platform/result.h"
#include "platform/screen_rect.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesmor::platform {

// What the tools show of one element of the accessibility tree. A property
// that could not be read is absent. The control type is the name of the kind
// of control, "ControlType.Button", "ControlType.Edit" and the like
// ("ControlType.Custom" for kinds without a name of their own).
struct AccessibleElement {
    std::optional<std::string> name;
    std::optional<std::string> automation_id;
    std::optional<std::string> class_name;
    std::optional<std::string> control_type;
    // The element's text or value; absent when it has neither.
    std::optional<std::string> value;
};

// What became of a search for an element to click.
struct InvokeOutcome {
    enum class Kind {
        NotFound,
        // Its first action ran.
        Invoked,
        // It has no action, or its action failed: it needs a click of the
        // pointer at its bounds, or error says why its bounds are unknown.
        NeedsPointer,
    };
    Kind kind = Kind::NotFound;
    // The name of the top-level window that holds the element.
    std::string window_title;
    std::optional<ScreenRect> bounds;
    std::string error;
};

// One named element of a walk of a window's tree.
struct ElementLine {
    int depth = 0;  // 0 for the window itself
    std::string control_type;
    std::string name;
    std::string automation_id;
};

// The desktop's accessibility tree. The top-level windows are the children of
// the desktop's applications, in the order the desktop gives them. The
// foreground window is the top-level marked active, or else the one whose
// name equals the title the window manager reports for the focused window.
// A walk visits a window depth-first, children in the order their parent
// gives them, down to depth 8, and keeps each element that has a name until
// it holds limit lines; elements that cannot be read are passed over.
//
// Each call answers within its own time limit or fails saying so; an error
// means the tree could not be asked at all. Any thread; calls are served one
// at a time.
class Accessibility {
public:
    virtual ~Accessibility() = default;

    // The element with the keyboard focus in the foreground window, the
    // window itself when none has it; nothing without a foreground window.
    virtual Result<std::optional<AccessibleElement>> focused_element(std::string const& foreground_title) = 0;

    // Finds the first element of the foreground window whose name equals name
    // (letter case aside) and, when type is not empty, whose control type is
    // type ("button", "Edit", "ControlType.Edit"), and runs its first action.
    virtual Result<InvokeOutcome> invoke_element(
        std::string const& foreground_title, std::string const& name, std::string const& type)
        = 0;

    // Walks the first top-level window whose name contains title (letter case
    // aside; every window contains the empty title). Nothing when none does.
    virtual Result<std::optional<std::vector<ElementLine>>> read_window(std::string const& title, std::uint64_t limit) = 0;

    // Walks the first top-level window with a name of the first application
    // that has one. Nothing when no application has a named window.
    virtual Result<std::optional<std::vector<ElementLine>>> read_first_named_window(std::uint64_t limit) = 0;
};

}
