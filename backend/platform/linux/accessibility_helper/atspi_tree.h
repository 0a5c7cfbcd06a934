#pragma once

#include "platform/accessibility.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The accessibility tree as libatspi reads it, in the helper process that
// owns libatspi: it runs on the helper's one thread, whose main context
// (the default one) libatspi dispatches its bus on. Each method call of
// libatspi waits at most CALL_TIMEOUT_MS for the application that answers it.
namespace kesmor::platform::atspi_tree {

inline constexpr int CALL_TIMEOUT_MS = 2000;

// Connects to the accessibility bus; false when there is none (every query
// must then be refused: libatspi ends the process on a query without a bus).
bool connect();

// "ControlType.X" for an AT-SPI role: Button, Edit, Text, Window, and so on;
// "ControlType.Custom" for a role without a counterpart.
std::string control_type_of_role(int role);

// Whether the control type ("ControlType.Edit") is the one the caller named:
// "Edit", "edit", "ControlType.Edit" all name it.
bool control_type_matches(std::string_view control_type, std::string_view wanted);

std::optional<AccessibleElement> focused_element(std::string const& foreground_title);
InvokeOutcome invoke_element(std::string const& foreground_title, std::string const& name, std::string const& type);
std::optional<std::vector<ElementLine>> read_window(std::string const& title, std::uint64_t limit);
std::optional<std::vector<ElementLine>> read_first_named_window(std::uint64_t limit);

}
