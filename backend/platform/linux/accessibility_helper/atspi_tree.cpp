/*
 * Answers questions about the desktop through libatspi: which element has the focus, how to
 * trigger a named element, and which named elements a window holds. Each of these queries begins
 * at the applications' top-level windows, picks one by its active state or its title, and then
 * searches the tree below it or lists it. The reads are calls to other programs and can fail one
 * by one; attempt turns a failure into nullopt, which costs a field or a child and not the whole
 * answer. connect must have succeeded before a query runs.
 */
#include "atspi_tree.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

namespace kesmor::platform::atspi_tree {
namespace {

// The window is depth 0, so walk lists at most nine levels: the window and eight below it.
constexpr int MAX_WALK_DEPTH = 8;

// The focus and the element to click are searched this deep and this wide at
// most: trees that report endless children (a huge table) end somewhere.
constexpr int MAX_SEARCH_DEPTH = 64;
// Counted over one whole search, across all its levels, and not per element.
constexpr std::size_t MAX_SEARCHED = 20'000;

constexpr std::string_view CONTROL_TYPE_PREFIX = "ControlType.";

// Gives back one GObject reference. unique_ptr does not call it for null, so a Ref can be built
// straight from a call that may return nothing.
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template<typename T>
using Ref = std::unique_ptr<T, Unref>;

// GLib's allocator made these strings, so g_free must release them, not delete.
struct GFreeText {
    void operator()(gchar* text) const { g_free(text); }
};
using Text = std::unique_ptr<gchar, GFreeText>;

// Runs one libatspi read; nullopt (the error dropped) when it failed.
template<typename Read>
auto attempt(Read read) -> std::optional<decltype(read(std::declval<GError**>()))>
{
    // GLib wants the error pointer null before the call. It alone tells failure: a value of 0 or
    // null can be a proper answer.
    GError* error = nullptr;
    auto value = read(&error);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    return value;
}

// Takes ownership of the text and returns a copy. Null becomes an empty string, so a nullopt from
// name_of or automation_id_of means that the read failed, while "" means that the element has no
// such text.
std::optional<std::string> text_of(gchar* owned)
{
    Text text(owned);
    return std::string(text ? text.get() : "");
}

std::optional<std::string> name_of(AtspiAccessible* element)
{
    auto name = attempt([&](GError** e) { return atspi_accessible_get_name(element, e); });
    return name ? text_of(*name) : std::nullopt;
}

// A role that cannot be read counts as ATSPI_ROLE_UNKNOWN, which has no case in
// control_type_of_role and so comes out as "ControlType.Custom".
std::string control_type_of(AtspiAccessible* element)
{
    auto role = attempt([&](GError** e) { return atspi_accessible_get_role(element, e); });
    return control_type_of_role(role ? *role : ATSPI_ROLE_UNKNOWN);
}

std::optional<std::string> automation_id_of(AtspiAccessible* element)
{
    auto id = attempt([&](GError** e) { return atspi_accessible_get_accessible_id(element, e); });
    return id ? text_of(*id) : std::nullopt;
}

// The "class" entry of the element's attributes: empty when there is none, nullopt when the
// attributes could not be read.
std::optional<std::string> class_of(AtspiAccessible* element)
{
    auto attributes = attempt([&](GError** e) { return atspi_accessible_get_attributes(element, e); });
    if (!attributes)
        return std::nullopt;
    std::string out;
    if (*attributes) {
        // The table owns the text found, so it is copied into out before the table is released.
        if (auto const* value = static_cast<char const*>(g_hash_table_lookup(*attributes, "class")))
            out = value;
        g_hash_table_unref(*attributes);
    }
    return out;
}

// The element's text, else its number; nothing when it has neither.
std::optional<std::string> value_of(AtspiAccessible* element)
{
    // An element with a text interface is answered from it alone: when a read fails here the
    // result is nullopt, and the number is not tried.
    if (Ref<AtspiText> text { atspi_accessible_get_text_iface(element) }) {
        auto count = attempt([&](GError** e) { return atspi_text_get_character_count(text.get(), e); });
        if (!count)
            return std::nullopt;
        auto content = attempt([&](GError** e) { return atspi_text_get_text(text.get(), 0, *count, e); });
        return content ? text_of(*content) : std::nullopt;
    }
    if (Ref<AtspiValue> value { atspi_accessible_get_value_iface(element) }) {
        auto number = attempt([&](GError** e) { return atspi_value_get_current_value(value.get(), e); });
        if (!number)
            return std::nullopt;
        // to_chars writes the shortest form that reads back to the same double (50 as "50", 0.5 as
        // "0.5"), at most 24 characters, and no terminating null; hence the string is built up to
        // end.
        char buffer[64];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, *number).ptr;
        return std::string(buffer, end);
    }
    return std::nullopt;
}

// A child that is null or fails to be read is left out, so positions in the result need not be the
// element's child indexes. A failed count gives no children.
std::vector<Ref<AtspiAccessible>> children_of(AtspiAccessible* element)
{
    std::vector<Ref<AtspiAccessible>> out;
    auto count = attempt([&](GError** e) { return atspi_accessible_get_child_count(element, e); });
    for (gint i = 0; count && i < *count; ++i)
        if (auto child = attempt([&](GError** e) { return atspi_accessible_get_child_at_index(element, i, e); }); child && *child)
            out.emplace_back(*child);
    return out;
}

bool has_state(AtspiAccessible* element, AtspiStateType state)
{
    Ref<AtspiStateSet> states { atspi_accessible_get_state_set(element) };
    return states && atspi_state_set_contains(states.get(), state);
}

// Case-folded for comparison, not for display: both sides must go through it. It works on Unicode
// text, so "ÖFFNEN" and "öffnen" become equal.
std::string folded(std::string_view text)
{
    Text fold(g_utf8_casefold(text.data(), static_cast<gssize>(text.size())));
    return fold ? std::string(fold.get()) : std::string(text);
}

// The top-level windows: each application's children, in the desktop's order
// of applications.
std::vector<std::vector<Ref<AtspiAccessible>>> top_levels_by_application()
{
    std::vector<std::vector<Ref<AtspiAccessible>>> out;
    Ref<AtspiAccessible> desktop { atspi_get_desktop(0) };
    if (!desktop)
        return out;
    for (auto& application : children_of(desktop.get()))
        out.push_back(children_of(application.get()));
    return out;
}

// The window to act on: the first one that reports itself active, else the first whose name is
// exactly foreground_title, case included. Null when neither exists, and an empty title matches
// nothing.
Ref<AtspiAccessible> foreground_window(std::string const& foreground_title)
{
    Ref<AtspiAccessible> named;
    for (auto& windows : top_levels_by_application())
        for (auto& window : windows) {
            if (has_state(window.get(), ATSPI_STATE_ACTIVE))
                return std::move(window);
            // Only remembered, because an active window may still follow in a later application
            // and goes first.
            if (!named && !foreground_title.empty() && name_of(window.get()) == foreground_title)
                named = std::move(window);
        }
    return named;
}

// Depth-first, the element itself first; the first element that matches.
template<typename Match>
Ref<AtspiAccessible> find_descendant(AtspiAccessible* root, Match const& match)
{
    // Shared by all levels of the recursion. Once it passes the maximum, each level still open
    // stops at its next child, so the whole search ends without a match.
    std::size_t searched = 0;
    auto search = [&](auto& self, AtspiAccessible* element, int depth) -> Ref<AtspiAccessible> {
        if (depth > MAX_SEARCH_DEPTH)
            return nullptr;
        // The search starts with the children: root itself is not offered to match.
        for (auto& child : children_of(element)) {
            if (++searched > MAX_SEARCHED)
                return nullptr;
            if (match(child.get()))
                return std::move(child);
            if (auto found = self(self, child.get(), depth + 1))
                return found;
        }
        return nullptr;
    };
    return search(search, root, 1);
}

// Adds the named elements in depth-first order, parents before children. An unnamed element gets
// no line, but its children are still visited one level deeper, so depths in the list can jump,
// for example from 1 to 3.
void walk(AtspiAccessible* element, int depth, std::uint64_t limit, bool with_ids, std::vector<ElementLine>& out)
{
    if (out.size() >= limit || depth > MAX_WALK_DEPTH)
        return;
    // The type and the id are asked for only once the name is known to be there, which spares
    // calls for unnamed elements.
    if (auto name = name_of(element); name && !name->empty()) {
        ElementLine line { depth, control_type_of(element), std::move(*name), {} };
        if (with_ids)
            line.automation_id = automation_id_of(element).value_or("");
        out.push_back(std::move(line));
    }
    for (auto& child : children_of(element)) {
        if (out.size() >= limit)
            return;
        walk(child.get(), depth + 1, limit, with_ids, out);
    }
}

std::vector<ElementLine> lines_of(AtspiAccessible* window, std::uint64_t limit, bool with_ids)
{
    std::vector<ElementLine> out;
    walk(window, 0, limit, with_ids, out);
    return out;
}

}

bool connect()
{
    // atspi_init returns 0 on success and 1 when it was initialized already; both leave a usable
    // connection.
    int status = atspi_init();
    if (status != 0 && status != 1)
        return false;
    // No longer grace period for applications that just started: a call
    // waits as long as any other.
    atspi_set_timeout(CALL_TIMEOUT_MS, -1);
    return true;
}

// Several roles share one name, so the mapping cannot be reversed: a caller who asks
// invoke_element for "Button" also gets toggle buttons, and a table's rows and cells are both
// "DataItem".
std::string control_type_of_role(int role)
{
    std::string_view name;
    switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
        name = "Button";
        break;
    case ATSPI_ROLE_CHECK_BOX: name = "CheckBox"; break;
    case ATSPI_ROLE_RADIO_BUTTON: name = "RadioButton"; break;
    case ATSPI_ROLE_COMBO_BOX: name = "ComboBox"; break;
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_EDITBAR:
    case ATSPI_ROLE_TERMINAL:
        name = "Edit";
        break;
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_ACCELERATOR_LABEL:
        name = "Text";
        break;
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_COLOR_CHOOSER:
    case ATSPI_ROLE_FONT_CHOOSER:
        name = "Window";
        break;
    case ATSPI_ROLE_MENU_BAR: name = "MenuBar"; break;
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
        name = "Menu";
        break;
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
        name = "MenuItem";
        break;
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
        name = "List";
        break;
    case ATSPI_ROLE_LIST_ITEM: name = "ListItem"; break;
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
        name = "Tree";
        break;
    case ATSPI_ROLE_TREE_ITEM: name = "TreeItem"; break;
    case ATSPI_ROLE_TABLE: name = "Table"; break;
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_TABLE_ROW:
        name = "DataItem";
        break;
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
        name = "HeaderItem";
        break;
    case ATSPI_ROLE_PAGE_TAB_LIST: name = "Tab"; break;
    case ATSPI_ROLE_PAGE_TAB: name = "TabItem"; break;
    case ATSPI_ROLE_PROGRESS_BAR:
    case ATSPI_ROLE_LEVEL_BAR:
        name = "ProgressBar";
        break;
    case ATSPI_ROLE_SLIDER:
    case ATSPI_ROLE_DIAL:
        name = "Slider";
        break;
    case ATSPI_ROLE_SPIN_BUTTON: name = "Spinner"; break;
    case ATSPI_ROLE_SCROLL_BAR: name = "ScrollBar"; break;
    case ATSPI_ROLE_SEPARATOR: name = "Separator"; break;
    case ATSPI_ROLE_STATUS_BAR: name = "StatusBar"; break;
    case ATSPI_ROLE_TOOL_BAR: name = "ToolBar"; break;
    case ATSPI_ROLE_TOOL_TIP: name = "ToolTip"; break;
    case ATSPI_ROLE_TITLE_BAR: name = "TitleBar"; break;
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
    case ATSPI_ROLE_DESKTOP_ICON:
    case ATSPI_ROLE_ANIMATION:
        name = "Image";
        break;
    case ATSPI_ROLE_LINK: name = "Hyperlink"; break;
    case ATSPI_ROLE_CALENDAR: name = "Calendar"; break;
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
    case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
    case ATSPI_ROLE_DOCUMENT_PRESENTATION:
        name = "Document";
        break;
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_SPLIT_PANE:
    case ATSPI_ROLE_VIEWPORT:
    case ATSPI_ROLE_LAYERED_PANE:
    case ATSPI_ROLE_ROOT_PANE:
    case ATSPI_ROLE_GLASS_PANE:
    case ATSPI_ROLE_OPTION_PANE:
    case ATSPI_ROLE_INTERNAL_FRAME:
    case ATSPI_ROLE_DESKTOP_FRAME:
    case ATSPI_ROLE_DIRECTORY_PANE:
    case ATSPI_ROLE_CANVAS:
    case ATSPI_ROLE_DRAWING_AREA:
        name = "Pane";
        break;
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_BLOCK_QUOTE:
    case ATSPI_ROLE_HEADER:
    case ATSPI_ROLE_FOOTER:
    case ATSPI_ROLE_INFO_BAR:
    case ATSPI_ROLE_NOTIFICATION:
        name = "Group";
        break;
    default: name = "Custom"; break;
    }
    return std::string(CONTROL_TYPE_PREFIX) + std::string(name);
}

// Both sides are lowercased before the prefix is cut, so "controltype.EDIT" and "ControlType.Edit"
// both compare as "edit". An empty wanted matches nothing; invoke_element tests for "any type"
// itself.
bool control_type_matches(std::string_view control_type, std::string_view wanted)
{
    auto lower = [](std::string_view text) {
        std::string out(text);
        // tolower is undefined for negative values, so the bytes pass as unsigned char.
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return out;
    };
    auto bare = [&](std::string_view text) {
        auto low = lower(text);
        auto prefix = lower(CONTROL_TYPE_PREFIX);
        return low.starts_with(prefix) ? low.substr(prefix.size()) : low;
    };
    return !wanted.empty() && bare(control_type) == bare(wanted);
}

// nullopt means that there is no foreground window. With a window but no focused element below it,
// the window itself is described.
std::optional<AccessibleElement> focused_element(std::string const& foreground_title)
{
    auto window = foreground_window(foreground_title);
    if (!window)
        return std::nullopt;
    auto focused = find_descendant(window.get(), [](AtspiAccessible* e) { return has_state(e, ATSPI_STATE_FOCUSED); });
    AtspiAccessible* element = focused ? focused.get() : window.get();
    // Filled by position, in the order of the struct's members. Each read can fail without
    // affecting the others.
    return AccessibleElement { name_of(element), automation_id_of(element), class_of(element), control_type_of(element),
        value_of(element) };
}

// Tries the element's own action first and otherwise reports where it is, for a click by pointer.
// Without a window or a matching element the outcome goes back as it was constructed.
InvokeOutcome invoke_element(std::string const& foreground_title, std::string const& name, std::string const& type)
{
    InvokeOutcome outcome;
    auto window = foreground_window(foreground_title);
    if (!window)
        return outcome;
    auto wanted = folded(name);
    auto element = find_descendant(window.get(), [&](AtspiAccessible* e) {
        auto element_name = name_of(e);
        // The whole name must match apart from case: "save" finds "Save" but not "Save as". The
        // type comes last, so the role is read only for elements whose name fits.
        return element_name && folded(*element_name) == wanted
            && (type.empty() || control_type_matches(control_type_of(e), type));
    });
    if (!element)
        return outcome;
    outcome.window_title = name_of(window.get()).value_or("");

    if (Ref<AtspiAction> action { atspi_accessible_get_action_iface(element.get()) }) {
        auto actions = attempt([&](GError** e) { return atspi_action_get_n_actions(action.get(), e); });
        if (actions && *actions > 0) {
            // Runs the first action, index 0. A failed call or a false result falls through to the
            // pointer route below.
            auto done = attempt([&](GError** e) { return atspi_action_do_action(action.get(), 0, e); });
            if (done && *done) {
                outcome.kind = InvokeOutcome::Kind::Invoked;
                return outcome;
            }
        }
    }
    outcome.kind = InvokeOutcome::Kind::NeedsPointer;
    Ref<AtspiComponent> component { atspi_accessible_get_component_iface(element.get()) };
    if (!component) {
        outcome.error = "the element has no place on the screen";
        return outcome;
    }
    // Not read through attempt, which would drop the error: its message goes to the caller.
    GError* error = nullptr;
    AtspiRect* extents = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error);
    if (error) {
        outcome.error = error->message;
        g_error_free(error);
        return outcome;
    }
    if (extents) {
        outcome.bounds = ScreenRect { extents->x, extents->y, extents->width, extents->height };
        g_free(extents);
    } else {
        outcome.error = "the element has no place on the screen";
    }
    return outcome;
}

// Takes the first window whose title contains the given one, apart from case: "note" finds "My
// Notes". An empty title is contained in every name. nullopt means no such window; an empty list
// means a window that gave no lines, as with a limit of 0.
std::optional<std::vector<ElementLine>> read_window(std::string const& title, std::uint64_t limit)
{
    auto wanted = folded(title);
    for (auto& windows : top_levels_by_application())
        for (auto& window : windows)
            if (auto name = name_of(window.get()); name && folded(*name).find(wanted) != std::string::npos)
                return lines_of(window.get(), limit, true);
    return std::nullopt;
}

// Lists without automation ids, which saves one call per line; the field stays empty.
std::optional<std::vector<ElementLine>> read_first_named_window(std::uint64_t limit)
{
    for (auto& windows : top_levels_by_application())
        for (auto& window : windows)
            if (auto name = name_of(window.get()); name && !name->empty())
                return lines_of(window.get(), limit, false);
    return std::nullopt;
}

}
