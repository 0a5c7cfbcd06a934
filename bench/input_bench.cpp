// Typing through XTest on the real display (make bench runs inside the
// private desktop): 200 characters, half of them letters the keyboard lacks,
// typed by the input simulator, against the bare XTest events of the same
// text: the same spare keycodes bound in one request each, a round trip, the
// key events, a round trip, and the keycodes emptied again. Both wait the same
// settle time before they empty the keycodes, which is there for the other
// clients and not the simulator's own cost.
#include "platform/input.h"
#include "platform/system_platform.h"

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kesmor;

// As XtestInput waits, for a fair comparison.
constexpr auto SETTLE = std::chrono::milliseconds(60);

// 100 letters of the keyboard and 100 accented ones, interleaved.
std::string mixed_text()
{
    static char const* const ACCENTED[] = { "á", "é", "í", "ó", "ú", "ã", "õ", "ç", "â", "ê" };
    std::string text;
    for (int i = 0; i < 100; ++i) {
        text += static_cast<char>('a' + i % 26);
        text += ACCENTED[i % 10];
    }
    return text;
}

// Target: within 3 times BM_TypeText_Baseline.
void BM_TypeText(benchmark::State& state)
{
    auto text = mixed_text();
    for (auto _ : state) {
        auto input = platform::make_input();
        if (!input.ok()) {
            state.SkipWithError(input.error().message.c_str());
            return;
        }
        auto typed = input.value()->type_text(text);
        if (!typed.ok()) {
            state.SkipWithError(typed.error().message.c_str());
            return;
        }
    }
}
BENCHMARK(BM_TypeText)->Unit(benchmark::kMillisecond);

void BM_TypeText_Baseline(benchmark::State& state)
{
    // The keysyms of mixed_text(): Latin-1 letters are their own keysyms.
    std::vector<xcb_keysym_t> keysyms;
    static xcb_keysym_t const ACCENTED[] = { 0xe1, 0xe9, 0xed, 0xf3, 0xfa, 0xe3, 0xf5, 0xe7, 0xe2, 0xea };
    for (int i = 0; i < 100; ++i) {
        keysyms.push_back('a' + i % 26);
        keysyms.push_back(ACCENTED[i % 10]);
    }
    auto sync = [](xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };
    for (auto _ : state) {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) {
            state.SkipWithError("no X display");
            return;
        }
        auto const* setup = xcb_get_setup(c);
        auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
            xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr), &std::free);
        auto per = mapping->keysyms_per_keycode;
        auto const* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        int length = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
        std::map<xcb_keysym_t, xcb_keycode_t> codes;
        std::vector<xcb_keycode_t> spares;
        for (int code = 0; code * per < length; ++code) {
            bool empty = true;
            for (int level = 0; level < per; ++level)
                empty = empty && syms[code * per + level] == 0;
            if (empty)
                spares.push_back(static_cast<xcb_keycode_t>(setup->min_keycode + code));
            else if (!codes.contains(syms[code * per]))
                codes[syms[code * per]] = static_cast<xcb_keycode_t>(setup->min_keycode + code);
        }
        std::vector<xcb_keycode_t> lent;
        for (auto keysym : ACCENTED) {
            std::vector<xcb_keysym_t> row(per, 0);
            row[0] = row[1] = keysym;
            xcb_change_keyboard_mapping(c, 1, spares[lent.size()], per, row.data());
            codes[keysym] = spares[lent.size()];
            lent.push_back(spares[lent.size()]);
        }
        sync(c);
        for (auto keysym : keysyms) {
            xcb_test_fake_input(c, XCB_KEY_PRESS, codes[keysym], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_test_fake_input(c, XCB_KEY_RELEASE, codes[keysym], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        }
        sync(c);
        std::this_thread::sleep_for(SETTLE);
        for (auto code : lent) {
            std::vector<xcb_keysym_t> row(per, 0);
            xcb_change_keyboard_mapping(c, 1, code, per, row.data());
        }
        sync(c);
        xcb_disconnect(c);
    }
}
BENCHMARK(BM_TypeText_Baseline)->Unit(benchmark::kMillisecond);

}
