// Keys typed through XTest into a window that its page hides on a key press,
// before the page has answered that press.

#include "host_harness.h"
#include "x_desktop.h"

namespace kesmor::testing {
namespace {

constexpr std::uint32_t KEYSYM_F2 = 0xffbf;
constexpr std::uint32_t KEYSYM_H = 0x0068;

// WebKit hands a key press the page left unhandled (F2 here) back to GTK once
// the page has answered, and by then the page has hidden the window; the
// first key typed after the window is shown again still reaches the page,
// and the hidden page sees nothing more.
TEST(KeysAcrossAHide, AKeyThatHidesItsWindowLosesNoKeyTypedOnceItIsBack)
{
    XDesktop x;
    ASSERT_TRUE(x.connected());
    TempDir root;
    HostHarness host(root.path());
    auto window = host.open("search");
    ASSERT_TRUE(host.ready(*window));
    ASSERT_TRUE(host.eval(*window, R"(
        window.__keys = [];
        addEventListener('keydown', (event) => {
          window.__keys.push(event.key);
          if (event.key !== 'F2') return;
          __KESMOR_HOST__.invoke('hide', { label: 'search' }).catch((error) => window.__keys.push(String(error)));
          // A slow handler: the window is long hidden when the page answers.
          const end = performance.now() + 500;
          while (performance.now() < end);
        });
        return true;)")
                    .ok());
    auto keys = [&] { return host.eval(*window, "return window.__keys;").value(); };
    auto shown = [&] {
        window->present();
        // As the X server has it: GTK and the window manager may still count
        // the focus the window had before it was hidden.
        return host.until([&] { return window->is_visible() && x.focused_role() == "search"; }, 10s);
    };

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(host.eval(*window, "window.__keys = []; return true;").ok());
        ASSERT_TRUE(shown()) << "focus: '" << x.focused_role() << "', active: '" << x.active_role() << "'";
        ASSERT_TRUE(x.chord({ KEYSYM_F2 }));
        ASSERT_TRUE(host.until([&] { return !window->is_visible(); }, 10s)) << keys().dump();
        // The page answers this after its answer to the key, so WebKit has
        // handed the key back by now, to the hidden window.
        ASSERT_TRUE(host.eval(*window, "return true;").ok());
        ASSERT_TRUE(shown()) << "focus: '" << x.focused_role() << "', active: '" << x.active_role() << "'";
        ASSERT_TRUE(x.chord({ KEYSYM_H }));
        EXPECT_TRUE(host.until([&] { return keys().size() >= 2; }, 10s)) << keys().dump();
        EXPECT_EQ(keys(), (json { "F2", "h" }));
    }
}

}
}
