/*
 * Runs scripts in a real page and checks what crosses between it and the native command handlers:
 * answers, rejections, refusals and events. The fixture opens the "search" window and waits until
 * it is ready; each test then passes a script to host.eval and compares the returned value as
 * JSON. Most scripts go through __KESMOR_HOST__, while the refusal tests post to the raw message
 * handler beneath it. Those tests also expect host.handled to stay 0, which shows that no handler
 * ran.
 */
#include "host_harness.h"

namespace kesmor::testing {
namespace {

// The order of the members matters: host takes the path of root, and destruction runs backwards,
// so the window reference goes first, then the host, then the folder.
class Bridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = host.open("search");
        ASSERT_TRUE(host.ready(*window));
    }

    TempDir root;
    HostHarness host { root.path() };
    std::shared_ptr<host::Window> window;
};

TEST_F(Bridge, ARoundTripCarriesJsonBothWays)
{
    // The doubled backslash leaves the escape for JavaScript to read, so the page sends a real
    // U+2028. JSON allows that character bare in a string, but older JavaScript took it as a line
    // end, so an answer pasted into a script could break.
    auto answer = host.eval(*window,
        "return await __KESMOR_HOST__.invoke('echo', { text: 'olá \\u2028', n: 1.5, list: [null, true], nested: { a: {} } });");
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer.value(), json::parse(R"({"text": "olá \u2028", "n": 1.5, "list": [null, true], "nested": {"a": {}}})"));
}

TEST_F(Bridge, RejectionsArePlainStrings)
{
    // Each catch records typeof as well, so an Error object with the right message would still
    // fail. The dropped request must be rejected too, or its await would never end.
    auto answer = host.eval(*window, R"(
        const outcomes = [];
        for (const [command, args] of [['fail', { text: 'it went wrong' }], ['throw', {}], ['drop', {}], ['nothing', {}]]) {
            try { await __KESMOR_HOST__.invoke(command, args); outcomes.push('resolved'); }
            catch (error) { outcomes.push([typeof error, error]); }
        }
        return outcomes;)");
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer.value(), json::parse(R"([
        ["string", "it went wrong"],
        ["string", "internal error in command throw: the body broke"],
        ["string", "internal error in command drop: the request was dropped unanswered"],
        ["string", "Command nothing not found"]])"));
}

TEST_F(Bridge, AsyncAnswersArriveInCompletionOrder)
{
    // Both calls are sent before either is awaited. The 20 ms one finishes well before the 400 ms
    // one, so answers served strictly in turn would come out the other way round.
    auto answer = host.eval(*window, R"(
        const order = [];
        await Promise.all([
            __KESMOR_HOST__.invoke('slow', { ms: 400, tag: 'first sent' }).then((tag) => order.push(tag)),
            __KESMOR_HOST__.invoke('slow', { ms: 20, tag: 'second sent' }).then((tag) => order.push(tag)),
        ]);
        return order;)");
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer.value(), json({ "second sent", "first sent" }));
}

TEST_F(Bridge, MalformedMessagesAreRefused)
{
    // Posts straight to the channel to send shapes that are wrong on purpose: text that is not
    // JSON, an object in place of a string, and arguments given as an array.
    auto answer = host.eval(*window, R"(
        const channel = window.webkit.messageHandlers.kesmor;
        return [await channel.postMessage('not json'), await channel.postMessage({ cmd: 'echo' }),
                await channel.postMessage(JSON.stringify({ cmd: 'echo', args: [1] }))];)");
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    // A refusal resolves the raw promise with JSON text holding "err", so the expected values are
    // strings with escaped quotes and not objects.
    EXPECT_EQ(answer.value(), json::parse(R"([
        "{\"err\":\"malformed bridge message\"}", "{\"err\":\"malformed bridge message\"}",
        "{\"err\":\"the arguments of echo must be a JSON object\"}"])"));
    EXPECT_EQ(host.handled, 0);
}

// A page at another origin, and a page of the app in a window that is neither
// "search" nor "settings", reach no handler.
TEST_F(Bridge, RefusesOtherOriginsAndOtherWindows)
{
    // The call is well formed, so only the page's origin or the window's name can be the ground
    // for refusing it.
    std::string const call = R"(
        return await window.webkit.messageHandlers.kesmor.postMessage(JSON.stringify({ cmd: 'echo', args: {} }));)";
    window->load_html("<html><body>elsewhere</body></html>", "http://localhost:9/page");
    // Loading is asynchronous; a script run too early would still be in the app's own page, where
    // the call is allowed.
    ASSERT_TRUE(host.until([&] { return window->url() == "http://localhost:9/page"; }, 10s)) << window->url();
    auto foreign = host.eval(*window, call);
    ASSERT_TRUE(foreign.ok()) << foreign.error().message;
    EXPECT_EQ(foreign.value(), R"({"err":"Command echo not allowed by ACL"})");

    auto third = host.open("third");
    ASSERT_TRUE(host.ready(*third));
    auto refused = host.eval(*third, call);
    ASSERT_TRUE(refused.ok()) << refused.error().message;
    EXPECT_EQ(refused.value(), R"({"err":"Command echo not allowed by ACL"})");
    EXPECT_EQ(host.handled, 0);
}

TEST_F(Bridge, EventsFromAWorkerArriveInOrder)
{
    // The listener is awaited before the numbers are requested, so none can be sent unheard.
    // Events may still arrive after the command's answer, hence the polling: up to 500 waits of 20
    // ms, about 10 s.
    auto answer = host.eval(*window, R"(
        const seen = [];
        await __KESMOR_HOST__.listen('tick', (e) => seen.push(e.payload));
        await __KESMOR_HOST__.invoke('emit_numbers', { count: 500 });
        for (let i = 0; i < 500 && seen.length < 500; ++i) await new Promise((r) => setTimeout(r, 20));
        return seen;)");
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    json expected = json::array();
    for (int i = 0; i < 500; ++i)
        expected.push_back(i);
    // Comparing whole arrays catches a lost, repeated or swapped number, not just a wrong count.
    EXPECT_EQ(answer.value(), expected);
}

TEST_F(Bridge, A160000FloatPayloadArrivesIntact)
{
    auto answer = host.eval(*window, R"(
        let chunk = null;
        await __KESMOR_HOST__.listen('chunk', (e) => { chunk = e.payload; });
        await __KESMOR_HOST__.invoke('emit_chunk', { count: 160000 });
        for (let i = 0; i < 500 && !chunk; ++i) await new Promise((r) => setTimeout(r, 20));
        return chunk;)", 60s);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer.value(), HostHarness::chunk(160000));
}

TEST_F(Bridge, AReloadForgetsThePagesListeners)
{
    auto listening = host.eval(*window, "await __KESMOR_HOST__.listen('tick', () => {}); return true;");
    ASSERT_TRUE(listening.ok()) << listening.error().message;
    // Checked before the reload, as otherwise the wait below would also pass if the listener had
    // never been registered.
    EXPECT_TRUE(host.app().events().listens("search", "tick"));
    window->reload();
    EXPECT_TRUE(host.until([&] { return !host.app().events().listens("search", "tick"); }, 10s));
}

}
}
