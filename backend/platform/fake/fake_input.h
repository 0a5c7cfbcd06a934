/*
 * Hands out input sessions that touch no real pointer or keyboard but log to one shared device. A
 * test passes factory() to the code under test and reads events afterwards. The factory and its
 * sessions refer back to the device, so it must outlive them and stay at the same address. Every
 * session event goes through record, which decides between logging and failing.
 */
#pragma once

#include "platform/input.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace kesmor::platform {

// Records the input of every Input it makes, as lines: "type aé", "press
// Control", "press c", "release c", "move 100,5", "click". A test may make the
// factory fail, or the event with a given index (counting every event tried,
// failed ones included) fail with failure.
class FakeInputDevice {
public:
    std::vector<std::string> events;
    std::optional<Error> create_failure;
    // The index starts at 0 and is counted per session, so with several sessions each one fails at
    // its own event of that index.
    std::optional<std::size_t> fail_at;
    Error failure { "the fake input failed" };
    int created = 0;
    int destroyed = 0;

    InputFactory factory()
    {
        return [this]() -> Result<std::unique_ptr<Input>> {
            if (create_failure)
                return *create_failure;
            // Reached only on success, so created equals destroyed once every session is gone,
            // even after refused creations.
            ++created;
            return std::unique_ptr<Input>(new Session(*this));
        };
    }

    static std::string key_name(Key const& key)
    {
        // A character is spelled as UTF-8, with one to four bytes chosen by its size; a named key
        // gives its name.
        if (auto const* c = std::get_if<char32_t>(&key.value)) {
            std::string out;
            auto v = static_cast<std::uint32_t>(*c);
            if (v < 0x80) {
                out.push_back(static_cast<char>(v));
            } else if (v < 0x800) {
                // U+00E9 (é) gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
                out.push_back(static_cast<char>(0xC0 | (v >> 6)));
                out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
            } else if (v < 0x10000) {
                out.push_back(static_cast<char>(0xE0 | (v >> 12)));
                out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
            } else {
                out.push_back(static_cast<char>(0xF0 | (v >> 18)));
                out.push_back(static_cast<char>(0x80 | ((v >> 12) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
            }
            return out;
        }
        switch (std::get<NamedKey>(key.value)) {
        case NamedKey::Control: return "Control";
        case NamedKey::Alt: return "Alt";
        case NamedKey::Shift: return "Shift";
        case NamedKey::Return: return "Return";
        case NamedKey::Tab: return "Tab";
        case NamedKey::Escape: return "Escape";
        case NamedKey::Delete: return "Delete";
        }
        return "?";
    }

private:
    class Session final : public Input {
    public:
        explicit Session(FakeInputDevice& device)
            : m_device(device)
        {
        }
        ~Session() override { ++m_device.destroyed; }

        Result<void> type_text(std::string_view text) override { return record(fmt::format("type {}", text)); }
        Result<void> press(Key key) override { return record("press " + key_name(key)); }
        Result<void> release(Key key) override { return record("release " + key_name(key)); }
        Result<void> move_pointer(std::int32_t x, std::int32_t y) override { return record(fmt::format("move {},{}", x, y)); }
        Result<void> click() override { return record("click"); }

    private:
        Result<void> record(std::string event)
        {
            // m_tried advances only while fail_at is set. With fail_at at 1, the first event is
            // logged, the second returns failure and leaves no line, and the third is logged
            // again.
            if (m_device.fail_at && *m_device.fail_at == m_tried++)
                return m_device.failure;
            m_device.events.push_back(std::move(event));
            return {};
        }

        FakeInputDevice& m_device;
        std::size_t m_tried = 0;
    };
};

}
