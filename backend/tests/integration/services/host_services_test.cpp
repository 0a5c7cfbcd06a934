/*
 * Calls the host services the way the app does, from script running in real pages, and compares
 * the answers with exact JSON. Each test then looks at what the calls left behind: files under the
 * temporary root, notifications and addresses held by the recorders, or the count of relaunches.
 * The fixture opens a search and a settings window beforehand, since grants, store handles and
 * events depend on which window a call comes from. Effects that arrive later than the answer are
 * polled with until, which runs the GTK loop meanwhile.
 */
#include "services_host.h"

#include "file_text.h"
#include "temp_dir.h"

#include <sys/stat.h>

namespace kesmor::testing {
namespace {

// Gives each test a fresh host, so stores, recorders and folders carry nothing over from the test
// before.
class HostServicesFromPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The label decides what a window may call, so these two names matter. A failed assertion
        // here makes GoogleTest skip the test body, which is why the tests use both pointers
        // without checking them again.
        search = host.open("search");
        settings = host.open("settings", "settings");
        ASSERT_TRUE(search && settings);
    }

    // The order of declaration counts: the host is built from the folder's path, and in
    // destruction the window pointers go first, then the host, and the folder last, when nothing
    // uses it any more.
    TempDir root;
    ServicesHost host { root.path() };
    std::shared_ptr<host::Window> search;
    std::shared_ptr<host::Window> settings;
};

// What a page of the app is told for each kind of call.
TEST_F(HostServicesFromPages, AdmitOnlyWhatTheGrantsAllowAndAnswerTheRestUniformly)
{
    // Each entry is a command with its arguments, and its position pairs it with the same position
    // in expected. The entries with capitals show that names are matched by case: store|load is
    // granted, while Store|load and store|Load are not. The entry without a bar names no command
    // of its plugin and is turned away like an ungranted one.
    json calls = json::parse(R"([
        ["plugin:app|version", {}],
        ["plugin:app|name", {}],
        ["plugin:window|minimize", {}],
        ["plugin:window|set_title", {"title": "x"}],
        ["plugin:process|exit", {}],
        ["plugin:Store|load", {"path": "a.json"}],
        ["plugin:store|Load", {"path": "a.json"}],
        ["plugin:store", {}],
        ["plugin:fs|read_file", {}],
        ["plugin:shell|spawn", {"program": "sh"}],
        ["plugin:window|create", {}],
        ["plugin:updater|download_and_install", {}],
        ["plugin:updater|install", {}],
        ["plugin:webview|internal_toggle_devtools", {}],
        ["plugin:menu|new", {}],
        ["plugin:global-shortcut|register", {"shortcut": "Ctrl+K"}],
        ["plugin:notification|show", {}],
        ["plugin:app|bundle_type", {}],
        ["plugin:updater|check", {}],
        ["plugin:process|restart", {}],
        ["no_such_application_command", {}]
    ])");
    // The texts tell the stages apart: "not allowed by ACL" for a call without a grant, "is
    // refused by" and "is not supported by" for calls answered with a fixed text, and other texts
    // from the service that ran. The restart line joins the service's prefix to the error that
    // ServicesHost returns from its relaunch callback.
    json expected = json::array({
        ok("0.1.0"),
        ok("Kesmor"),
        err("Command plugin:window|minimize not allowed by ACL"),
        err("Command plugin:window|set_title not allowed by ACL"),
        err("Command plugin:process|exit not allowed by ACL"),
        err("Command plugin:Store|load not allowed by ACL"),
        err("Command plugin:store|Load not allowed by ACL"),
        err("Command plugin:store not allowed by ACL"),
        err("Command plugin:fs|read_file not allowed by ACL"),
        err("Command plugin:shell|spawn is refused by Kesmor"),
        err("Command plugin:window|create is refused by Kesmor"),
        err("Command plugin:updater|download_and_install is refused by Kesmor"),
        err("Command plugin:updater|install is refused by Kesmor"),
        // The test binary is a debug build, so admission lets it through; the
        // host services were built with developer tools refused.
        err("Developer tools are not available in this build"),
        err("Command plugin:menu|new is not supported by Kesmor"),
        err("Command plugin:global-shortcut|register is not supported by Kesmor"),
        err("Command plugin:notification|show is not supported by Kesmor"),
        err("Command plugin:app|bundle_type is not supported by Kesmor"),
        err("The update check is not available in this version of Kesmor yet"),
        err("Failed to restart: no second instance in a test"),
        // The application's commands need no grant; without a dispatcher
        // nothing answers them.
        err("Command no_such_application_command not found"),
    });
    // Both windows must get the same answers, so neither has a grant in this list that the other
    // lacks.
    EXPECT_EQ(host.outcomes(*search, calls), expected);
    EXPECT_EQ(host.outcomes(*settings, calls), expected);
    // The list holds one restart and ran once in each window, so the callback was reached twice
    // although both calls failed.
    EXPECT_EQ(host.relaunches, 2);
    // The list's notification call uses show, which is answered as unsupported and must not reach
    // the notifier.
    EXPECT_TRUE(host.notifier->shown.values().empty());
}

TEST_F(HostServicesFromPages, RefuseEveryCallOfAThirdWindowAndOfAPageElsewhere)
{
    // The window loads the same page as search does; just its label differs, so the refusals below
    // come from the label.
    auto third = host.open("third");
    ASSERT_TRUE(third);
    // The last entry is a command of the application. From a known window such a command needs no
    // grant, but here it is refused by the ACL as well, before anything looks for a handler.
    json calls = json::parse(R"([["plugin:store|load", {"path": "a.json"}], ["plugin:event|listen", {"event": "x"}],
        ["get_os_info", {}]])");
    EXPECT_EQ(host.outcomes(*third, calls),
        json::array({ err("Command plugin:store|load not allowed by ACL"),
            err("Command plugin:event|listen not allowed by ACL"), err("Command get_os_info not allowed by ACL") }));

    // The bridge module is the page's own: a page loaded elsewhere posts to
    // the channel directly.
    search->load_html("<html><body>elsewhere</body></html>", "http://localhost:9/page");
    // Loading is asynchronous. Without this wait the script below could still run in the app's own
    // page, where the calls are allowed.
    ASSERT_TRUE(host.until([&] { return search->url() == "http://localhost:9/page"; }, 10s)) << search->url();
    // The foreign page keeps the label search, so what changes the answer is its address. The
    // script posts the same object with cmd and args, as JSON text, that the channel expects.
    auto foreign = host.eval(*search, R"(
        const post = (cmd, args) => window.webkit.messageHandlers.kesmor.postMessage(JSON.stringify({ cmd, args }));
        return [await post('plugin:store|load', { path: 'a.json' }), await post('get_os_info', {})];)");
    ASSERT_TRUE(foreign.ok()) << foreign.error().message;
    // The raw channel answers with JSON text, which only the bridge module would unpack, so the
    // expected values are strings and not objects.
    EXPECT_EQ(foreign.value(),
        json::array({ R"({"err":"Command plugin:store|load not allowed by ACL"})",
            R"({"err":"Command get_os_info not allowed by ACL"})" }));
    // Both refused callers named a.json, and neither may have left a file of that name.
    EXPECT_FALSE(std::filesystem::exists(host.data_folder() / "a.json"));
}

TEST_F(HostServicesFromPages, ShareOneStoreBetweenTheWindowsAndSaveItPrivately)
{
    // The value is set but not saved, so it exists in memory alone. The handle is returned because
    // the later steps use it again from this window and from the wrong one.
    auto loaded = host.eval(*search, R"(
        const rid = await __KESMOR_HOST__.invoke('plugin:store|load', { path: 'quilm-secure.dat' });
        await __KESMOR_HOST__.invoke('plugin:store|set', { rid, key: 'locale', value: 'pt' });
        return rid;)");
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;

    // The settings window sees the unsaved value: both hold the one store.
    auto seen = host.eval(*settings, R"(
        const host = __KESMOR_HOST__;
        const rid = await host.invoke('plugin:store|load', { path: 'quilm-secure.dat' });
        const before = await host.invoke('plugin:store|get', { rid, key: 'locale' });
        await host.invoke('plugin:store|set', { rid, key: 'autostart', value: 'true' });
        await host.invoke('plugin:store|save', { rid });
        return [before, await host.invoke('plugin:store|keys', { rid })];)");
    ASSERT_TRUE(seen.ok()) << seen.error().message;
    // A get answers with a pair, the value and whether the key exists, hence ["pt", true]. The
    // keys come back sorted: autostart stands before locale although locale was set first.
    EXPECT_EQ(seen.value(), json::parse(R"([["pt", true], ["autostart", "locale"]])"));

    auto path = host.data_folder() / "quilm-secure.dat";
    // One save from the settings window writes both values, including the one the search window
    // set and never saved.
    EXPECT_EQ(json::parse(file_text(path)), json::parse(R"({"autostart": "true", "locale": "pt"})"));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Another program changed the file: reload reads it; a store handle of
    // one window means nothing in the other.
    std::ofstream(path) << R"({"locale": "en", "skills": "[]"})";
    // The handle is a JSON value, so its dump can be placed in the script as a literal. The
    // entries after the reload are those of the file alone: the new locale replaces pt, and
    // autostart is gone because the file no longer has it.
    auto reloaded = host.eval(*search, "const rid = " + loaded.value().dump() + R"(;
        await __KESMOR_HOST__.invoke('plugin:store|reload', { rid });
        return await __KESMOR_HOST__.invoke('plugin:store|entries', { rid });)");
    ASSERT_TRUE(reloaded.ok()) << reloaded.error().message;
    EXPECT_EQ(reloaded.value(), json::parse(R"([["locale", "en"], ["skills", "[]"]])"));
    // The settings window opened the same store, yet the handle given to the search window is
    // rejected there. Handles belong to the window that loaded them, even when the store behind
    // them is shared.
    EXPECT_EQ(host.outcome(*settings, "plugin:store|get", { { "rid", loaded.value() }, { "key", "locale" } }),
        err("Store handle " + loaded.value().dump() + " is not open in this window"));
}

TEST_F(HostServicesFromPages, DropAPagesStoreHandlesWhenItReloads)
{
    auto rid = host.eval(*search, "return await __KESMOR_HOST__.invoke('plugin:store|load', { path: 'a.json' });");
    ASSERT_TRUE(rid.ok()) << rid.error().message;
    // The store has no file yet, so its length is 0. This call also proves that the handle works
    // before the reload, without which the error at the end would show nothing.
    EXPECT_EQ(host.outcome(*search, "plugin:store|length", { { "rid", rid.value() } }), ok(0));
    // Marks the present document. A reload starts a new global object without the mark, which lets
    // the wait below tell the new page from the old one.
    ASSERT_TRUE(host.eval(*search, "globalThis.before_reload = true; return true;").ok());
    search->reload();
    // An evaluation may fail while the page is being replaced. Such a failure counts as not ready
    // yet, and the short limit on each try keeps one lost answer from using up the whole wait.
    ASSERT_TRUE(host.until([&] {
        auto booted = host.eval(*search,
            "return !globalThis.before_reload && document.readyState === 'complete' && !!globalThis.__KESMOR_HOST__;", 2s);
        return booted.ok() && booted.value() == true;
    }));
    // The page now uses the number it held before. It must get an error and not the store, since
    // the handle ended with the document that opened it.
    EXPECT_EQ(host.outcome(*search, "plugin:store|length", { { "rid", rid.value() } }),
        err("Store handle " + rid.value().dump() + " is not open in this window"));
}

TEST_F(HostServicesFromPages, CarryEventsBetweenTheWindows)
{
    // The listeners are awaited before the other window emits anything, because an event sent
    // earlier would find no subscriber. Each listener tags what it gets, so the result shows which
    // one was called.
    auto subscribed = host.eval(*settings, R"(
        globalThis.seen = [];
        await __KESMOR_HOST__.listen('settings-updated', (e) => seen.push(['all', e.payload]));
        await __KESMOR_HOST__.listen('only-settings', (e) => seen.push(['one', e.payload]));
        return true;)");
    ASSERT_TRUE(subscribed.ok()) << subscribed.error().message;
    // This window also listens for only-settings. If emitTo reached more than its target, the
    // event would show up in this window's own list.
    auto sent = host.eval(*search, R"(
        globalThis.seen = [];
        await __KESMOR_HOST__.listen('only-settings', (e) => seen.push(['one', e.payload]));
        await __KESMOR_HOST__.emit('settings-updated', { by: 'search', text: '</script> & "quotes"' });
        await __KESMOR_HOST__.emitTo('settings', 'only-settings', 7);
        await __KESMOR_HOST__.emit('settings-updated');
        return true;)");
    ASSERT_TRUE(sent.ok()) << sent.error().message;
    // The payloads must arrive in the order sent and unchanged, with the closing script tag and
    // the quotes intact. An emit without a payload is delivered as null.
    json expected = json::parse(R"([["all", {"by": "search", "text": "</script> & \"quotes\""}], ["one", 7], ["all", null]])");
    json received;
    // The emits are answered before the other page has necessarily run its listeners, so the list
    // is read again until it has three entries. The last reading is kept for the comparison, also
    // when the wait fails.
    EXPECT_TRUE(host.until([&] {
        auto seen = host.eval(*settings, "return seen;", 2s);
        received = seen.ok() ? seen.value() : json();
        return received.size() >= 3;
    }));
    EXPECT_EQ(received, expected);
    // An event that should not come cannot be waited for, so the loop runs a little longer to give
    // a stray one time to arrive.
    host.pump_for(200ms);
    EXPECT_EQ(host.eval(*search, "return seen;").value(), json::array()) << "emit_to reaches its target alone";

    // The space and the exclamation mark are both outside the permitted characters, and the error
    // quotes the whole name.
    EXPECT_EQ(host.outcome(*search, "plugin:event|emit", { { "event", "bad name!" } }),
        err("invalid event name `bad name!`: only letters, digits, '-', '/', ':' and '_' are allowed"));
    EXPECT_EQ(host.outcome(*search, "plugin:event|listen", json::object()),
        err("invalid args `event` for command `listen`: command listen missing required key event"));
}

TEST_F(HostServicesFromPages, ShowHideAndAskAboutWindows)
{
    // Passed as the arguments of a call, this names the window to act on. Without a label the call
    // acts on the window it came from.
    auto label = json { { "label", "settings" } };
    EXPECT_EQ(host.outcome(*search, "plugin:window|show"), ok(nullptr));
    // The answer to show does not prove that the window is on the screen yet, so the state is
    // polled; the same holds for the focus below.
    EXPECT_TRUE(host.until([&] { return search->is_visible(); }));
    EXPECT_EQ(host.outcome(*search, "plugin:window|is_visible"), ok(true));
    EXPECT_EQ(host.outcome(*search, "plugin:window|set_focus"), ok(nullptr));
    EXPECT_TRUE(host.until([&] { return host.outcome(*search, "plugin:window|is_focused") == ok(true); }));

    // A page may act on the other window by its label.
    EXPECT_EQ(host.outcome(*search, "plugin:window|hide", label), ok(nullptr));
    // The state is read without a wait: hide and show on the other window must have taken effect
    // by the time they answer.
    EXPECT_FALSE(settings->is_visible());
    EXPECT_EQ(host.outcome(*settings, "plugin:window|is_visible"), ok(false));
    EXPECT_EQ(host.outcome(*search, "plugin:window|show", label), ok(nullptr));
    EXPECT_TRUE(settings->is_visible());

    json calls = json::parse(R"([
        ["plugin:window|set_content_protected", {"value": true}],
        ["plugin:window|set_content_protected", {}],
        ["plugin:window|start_dragging", {}],
        ["plugin:window|show", {"label": "elsewhere"}],
        ["plugin:window|get_all_windows", {}],
        ["plugin:window|is_always_on_top", {}],
        ["plugin:window|is_decorated", {}],
        ["plugin:window|monitor_from_point", {"x": -100000, "y": 0}]
    ])");
    // Content protection fails for two reasons, so both are asked for: with its value it is
    // unsupported, without it the missing argument is reported. No button is held during a test,
    // so dragging cannot start. The point at x -100000 lies on no monitor, which is answered with
    // null and not with an error.
    EXPECT_EQ(host.outcomes(*search, calls),
        json::array({ err("content protection is not supported on X11"),
            err("invalid args `value` for command `set_content_protected`: command set_content_protected missing "
                "required key value"),
            err("no mouse button is pressed on the window"), err("There is no window labelled elsewhere"),
            ok(json { "search", "settings" }), ok(false), ok(true), ok(nullptr) }));

    // The point is taken one pixel inside the monitor's own corner, so it lies on the monitor
    // wherever the desktop places it.
    auto geometry = host.eval(*search, R"(
        const ask = (command, args = {}) => __KESMOR_HOST__.invoke('plugin:window|' + command, args);
        const size = await ask('inner_size');
        const monitor = await ask('primary_monitor');
        const inside = await ask('monitor_from_point', { x: monitor.position.x + 1, y: monitor.position.y + 1 });
        return { size, scale: await ask('scale_factor'), monitor, inside, all: await ask('available_monitors'),
                 theme: await ask('theme'), title: await ask('title'), cursor: await ask('cursor_position') };)");
    ASSERT_TRUE(geometry.ok()) << geometry.error().message;
    auto const& g = geometry.value();
    EXPECT_EQ(g["size"], json::parse(R"({"width": 480, "height": 360})"));
    EXPECT_EQ(g["scale"], 1);
    // The sizes and the list of monitors are exact, so the test needs a display with a single
    // monitor of 1920 by 1080 at scale 1.
    EXPECT_EQ(g["monitor"]["size"], json::parse(R"({"width": 1920, "height": 1080})")) << g["monitor"];
    EXPECT_EQ(g["inside"], g["monitor"]);
    EXPECT_EQ(g["all"], json::array({ g["monitor"] }));
    // The theme depends on the desktop the test runs on, so either value is accepted.
    EXPECT_TRUE(g["theme"] == "light" || g["theme"] == "dark") << g["theme"];
    EXPECT_EQ(g["title"], "");
    EXPECT_TRUE(g["cursor"].contains("x") && g["cursor"].contains("y")) << g["cursor"];
}

TEST_F(HostServicesFromPages, SwitchStartAtLoginThroughTheXdgEntry)
{
    // The file is named after the autostart_id that ServicesHost sets, with .desktop added, in the
    // autostart folder of the temporary configuration folder.
    auto entry = *host.folders.config_folder / "autostart" / "com.kesmor.desktop.desktop";
    json calls = json::parse(R"([
        ["plugin:autostart|is_enabled", {}], ["plugin:autostart|enable", {}], ["plugin:autostart|is_enabled", {}]
    ])");
    EXPECT_EQ(host.outcomes(*settings, calls), json::array({ ok(false), ok(nullptr), ok(true) }));
    auto text = file_text(entry);
    // The entry starts the program path given to the services, not the running test binary.
    EXPECT_NE(text.find("Exec=/opt/kesmor/kesmor\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Name=Kesmor\n"), std::string::npos) << text;
    EXPECT_EQ(host.outcomes(*settings, json::parse(R"([["plugin:autostart|disable", {}], ["plugin:autostart|is_enabled", {}]])")),
        json::array({ ok(nullptr), ok(false) }));
    // Disabling removes the file itself; it does not leave an entry behind that is marked as off.
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(HostServicesFromPages, NotifyAndOpenLinksThroughTheDesktop)
{
    json calls = json::parse(R"([
        ["plugin:notification|is_permission_granted", {}],
        ["plugin:notification|request_permission", {}],
        ["plugin:notification|notify", {"options": {"title": "Resposta pronta", "body": "<b>a</b> & b"}}],
        ["plugin:notification|notify", {}],
        ["plugin:shell|open", {"path": "https://example.com/a?b=c"}],
        ["plugin:shell|open", {"path": "file:///etc/passwd"}],
        ["plugin:shell|open", {"path": "mailto:someone@example.com"}]
    ])");
    // The notify without options fails on its arguments, and the file address fails on its scheme.
    // The calls after them still succeed, so one failure does not stop the list.
    EXPECT_EQ(host.outcomes(*search, calls),
        json::array({ ok(true), ok("granted"), ok(nullptr),
            err("invalid args `options` for command `notify`: command notify missing required key options"),
            ok(nullptr), err("Only http, https, mailto and tel addresses can be opened"), ok(nullptr) }));
    // Two notify calls were made, but the one without options must not reach the notifier.
    auto shown = host.notifier->shown.values();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Resposta pronta");
    // The services hand the text over as it came: tags and the ampersand are neither removed nor
    // escaped at this level.
    EXPECT_EQ(shown[0].body, "<b>a</b> & b");

    // A link meant for a new window opens with the desktop by the same rule;
    // one of another scheme opens nothing.
    auto clicked = host.eval(*search, R"(
        for (const href of ['ftp://example.com/x', 'https://example.org/', 'tel:+351000000000']) {
            const a = document.createElement('a');
            a.href = href;
            a.target = '_blank';
            document.body.append(a);
            a.click();
            a.remove();
        }
        return true;)");
    ASSERT_TRUE(clicked.ok()) << clicked.error().message;
    // The first two addresses come from the shell calls and the last two from the clicks, in that
    // order. The file and ftp addresses are missing because both routes refuse them.
    std::vector<std::string> expected { "https://example.com/a?b=c", "mailto:someone@example.com",
        "https://example.org/", "tel:+351000000000" };
    // A click returns before its address has necessarily been opened, so the count is awaited
    // first. The full comparison afterwards would also show an address too many.
    EXPECT_TRUE(host.until([&] { return host.opener->opened.values().size() >= expected.size(); }, 10s));
    EXPECT_EQ(host.opener->opened.values(), expected);
    // The clicked links must leave the app's page where it was.
    auto page = host.eval(*search, "return location.href;");
    ASSERT_TRUE(page.ok()) << page.error().message;
    EXPECT_EQ(page.value(), "app://localhost/index.html");
}

TEST_F(HostServicesFromPages, NameTheProgramsFolders)
{
    // The second entry gives no path and so asks for the folder itself. The join has a parent step
    // inside it: /a with b/../c becomes /a/c.
    json calls = json::parse(R"([
        ["plugin:path|resolve_directory", {"directory": "appLocalData", "path": "quilm-secure.dat"}],
        ["plugin:path|resolve_directory", {"directory": "appConfig"}],
        ["plugin:path|resolve_directory", {"directory": "nowhere"}],
        ["plugin:path|join", {"paths": ["/a", "b/../c"]}],
        ["plugin:app|identifier", {}]
    ])");
    auto data = host.data_folder().string();
    // The configuration folder gets the same identifier below it as the data folder does in
    // data_folder.
    auto config = (*host.folders.config_folder / "com.kesmor.desktop").string();
    EXPECT_EQ(host.outcomes(*settings, calls),
        json::array({ ok(data + "/quilm-secure.dat"), ok(config), err("Unknown directory nowhere"), ok("/a/c"),
            ok("com.kesmor.desktop") }));
}

}
}
