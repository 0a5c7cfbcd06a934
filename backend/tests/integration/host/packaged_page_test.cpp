/*
 * Opens the real packaged pages in an in-process host and checks, from scripts run inside them,
 * what the host serves, what the page policy blocks and how windows leave or close. Every test
 * gets its own host over its own temporary folder, opens a window and waits for ready() before
 * evaluating anything. A script's return value comes back as JSON while eval() pumps the GTK loop.
 * Effects that arrive after the script has answered, such as opened links and close requests, are
 * awaited with until().
 */
#include "host_harness.h"

namespace kesmor::testing {
namespace {

class PackagedPage : public ::testing::Test {
protected:
    // Declared before the host because members are built in order and destroyed in reverse: the
    // folder exists when the host starts and outlasts it.
    TempDir root;
    HostHarness host { root.path() };
};

TEST_F(PackagedPage, BootsUnderItsOwnPolicy)
{
    auto window = host.open("search");
    ASSERT_TRUE(host.ready(*window)) << window->url();
    // The body runs as an async function, so it can return an object directly. Browsers withhold
    // some APIs outside a secure context, hence the check that the app scheme counts as one.
    auto page = host.eval(*window, R"(
        return { title: document.title, url: location.href, secure: isSecureContext,
                 uuid: typeof crypto.randomUUID === 'function', label: __KESMOR_HOST__.windowLabel() };)");
    ASSERT_TRUE(page.ok()) << page.error().message;
    EXPECT_EQ(page.value()["title"], "Mr Quilm");
    EXPECT_EQ(page.value()["url"], "app://localhost/index.html");
    EXPECT_EQ(page.value()["secure"], true);
    EXPECT_EQ(page.value()["label"], "search");
}

TEST_F(PackagedPage, RefusesAnInlineScriptWithoutAHashAndEval)
{
    auto window = host.open("search");
    ASSERT_TRUE(host.ready(*window));
    // The listener goes in before the script element, or the report could be missed. An inline
    // script that is allowed runs during append(), so reading the flag afterwards is conclusive.
    auto refused = host.eval(*window, R"(
        const violations = [];
        const reported = new Promise((resolve) => document.addEventListener('securitypolicyviolation', (e) => {
            violations.push(e.violatedDirective);
            resolve();
        }));
        const script = document.createElement('script');
        script.textContent = 'globalThis.__injected = true;';
        document.body.append(script);
        let evaluated = true;
        try { eval('1'); } catch { evaluated = false; }
        // The reports are queued as tasks of their own: wait for the first
        // one rather than for a set time, ten seconds at most.
        await Promise.race([reported, new Promise((r) => setTimeout(r, 10000))]);
        return { injected: globalThis.__injected === true, evaluated, violations };)");
    ASSERT_TRUE(refused.ok()) << refused.error().message;
    EXPECT_EQ(refused.value()["injected"], false);
    EXPECT_EQ(refused.value()["evaluated"], false);
    // Asserted rather than expected, since the next line reads element 0. The prefix match there
    // accepts both "script-src" and "script-src-elem".
    ASSERT_FALSE(refused.value()["violations"].empty());
    EXPECT_TRUE(refused.value()["violations"][0].get<std::string>().starts_with("script-src"));
}

TEST_F(PackagedPage, FetchesImportsAndFallsBackToTheIndex)
{
    auto window = host.open("search");
    ASSERT_TRUE(host.ready(*window));
    // A missing preload link or a failed import rejects the whole body and shows up as an error in
    // loaded. The unknown path is expected to give status 200 with the index page, not a 404.
    auto loaded = host.eval(*window, R"(
        const version = await (await fetch('/_app/version.json')).json();
        const entry = document.querySelector('link[rel=modulepreload]').getAttribute('href');
        const module = await import(entry);
        const unknown = await fetch('/no/such/path');
        const text = await unknown.text();
        return { version: typeof version.version, module: typeof module, status: unknown.status,
                 index: text.includes('<title>Mr Quilm</title>'), type: unknown.headers.get('content-type') };)");
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    EXPECT_EQ(loaded.value()["version"], "string");
    EXPECT_EQ(loaded.value()["module"], "object");
    EXPECT_EQ(loaded.value()["status"], 200);
    EXPECT_EQ(loaded.value()["index"], true);
    EXPECT_EQ(loaded.value()["type"], "text/html");
}

TEST_F(PackagedPage, TheSettingsPageResolvesWithoutItsExtension)
{
    auto window = host.open("settings", "settings");
    ASSERT_TRUE(host.ready(*window)) << window->url();
    auto page = host.eval(*window, "return [location.pathname, document.title, __KESMOR_HOST__.windowLabel()];");
    ASSERT_TRUE(page.ok()) << page.error().message;
    // The settings page titles itself (the window's title follows it).
    EXPECT_EQ(page.value(), json({ "/settings", "Settings", "settings" }));
}

TEST_F(PackagedPage, NavigationAwayIsRefusedAndLinksGoToTheSystem)
{
    auto window = host.open("search");
    ASSERT_TRUE(host.ready(*window));
    // Tries two ways out: a click that asks for a new window and a direct change of location. Both
    // must end up in the link opener, in this order.
    auto tried = host.eval(*window, R"(
        const link = document.createElement('a');
        link.href = 'mailto:someone@example.com';
        link.target = '_blank';
        document.body.append(link);
        link.click();
        location.href = 'https://example.com/elsewhere';
        return true;)");
    ASSERT_TRUE(tried.ok()) << tried.error().message;
    EXPECT_TRUE(host.until([&] { return host.opened_links.size() == 2; }, 10s));
    // Pumps on after the second link so that a late third one, or a navigation that went through
    // after all, would show in the checks below.
    host.pump_for(300ms);
    EXPECT_EQ(host.opened_links, (std::vector<std::string> { "mailto:someone@example.com", "https://example.com/elsewhere" }));
    EXPECT_EQ(window->url(), "app://localhost/index.html");
}

TEST_F(PackagedPage, ClosingFromThePageIsACloseRequestItsHandlerMayCancel)
{
    auto window = host.open("search");
    ASSERT_TRUE(host.ready(*window));
    // The handler holds both variables by reference, so changing action later changes its next
    // answer without installing it again.
    int asked = 0;
    auto action = host::CloseAction::Cancel;
    window->set_close_handler([&] {
        ++asked;
        return action;
    });
    // The timer lets the script answer before the window begins to close; closing directly could
    // take the page away while eval() still waits for it.
    auto close = [&] { return host.eval(*window, "setTimeout(() => window.close(), 0); return true;"); };

    ASSERT_TRUE(close().ok());
    ASSERT_TRUE(host.until([&] { return asked == 1; }, 10s));
    // The handler has been asked by now, but a close that ignored its Cancel could still be under
    // way; this gives it time to show.
    host.pump_for(200ms);
    EXPECT_FALSE(window->closed());

    action = host::CloseAction::Close;
    ASSERT_TRUE(close().ok());
    EXPECT_TRUE(host.until([&] { return window->closed(); }, 10s));
    // One question for each attempt: agreeing to close must not ask a second time.
    EXPECT_EQ(asked, 2);
}

}
}
