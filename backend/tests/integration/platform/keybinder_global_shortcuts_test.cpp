// Global shortcuts on a real X server: combinations typed through XTest reach
// their handler while the keyboard map changes under them.

#include "keybinder_global_shortcuts.h"
#include "x_desktop.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kesmor::testing {
namespace {

using namespace std::chrono_literals;

inline constexpr std::uint32_t KEYSYM_F20 = 0xffd1;

// Waits up to limit for the count to reach at least want.
bool reaches(std::atomic<int> const& count, int want, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (count.load() < want) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

// Each change of the map makes the grabs be made again. A combination pressed
// at any moment after the change, while they are, still reaches the program.
TEST(GlobalShortcutsOnTheDesktop, ACombinationPressedWhileTheKeyboardMapChangesIsNotLost)
{
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    XDesktop x;
    ASSERT_TRUE(x.connected());
    std::atomic<int> presses = 0;
    platform::KeybinderGlobalShortcuts shortcuts;
    auto added = shortcuts.add("<Control>m", [&](std::uint32_t) { ++presses; });
    ASSERT_TRUE(added.ok()) << added.error().message;

    constexpr int ROUNDS = 120;
    std::atomic<int> lost = 0;
    std::atomic<bool> done = false;
    std::thread keyboard([&] {
        XDesktop typist;
        for (int round = 0; round < ROUNDS && lost < 3; ++round) {
            if (!typist.map_spare_keycode(round % 2 ? 0 : KEYSYM_F20)) {
                lost = -1;
                break;
            }
            // The press lands at a different moment of the program's answer to the change each round.
            std::this_thread::sleep_for(std::chrono::microseconds(round % 12 * 250));
            int const want = presses.load() + 1;
            typist.chord({ KEYSYM_CONTROL_L, KEYSYM_M });
            if (!reaches(presses, want, 2s))
                ++lost;
        }
        typist.map_spare_keycode(0);
        done = true;
        g_main_context_wakeup(nullptr);
    });
    while (!done)
        g_main_context_iteration(nullptr, TRUE);
    keyboard.join();
    ASSERT_NE(lost.load(), -1) << "the keyboard has no keycode without symbols";
    EXPECT_EQ(lost.load(), 0) << "of " << presses.load() << " presses seen";
}

}
}
