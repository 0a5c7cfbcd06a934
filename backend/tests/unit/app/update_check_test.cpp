/*
 * Checks what an update check reports and in which order, against a local HTTPS server that offers
 * a signed manifest. Told gathers three channels, console lines, events and notifications, into
 * one list of prefixed strings, so a single comparison covers both wording and sequence. serving()
 * registers the manifest with its signature and returns the matching source, from which each test
 * creates the service that it hands to check_for_updates with Told's reporter.
 */
#include "app/update_check.h"

#include "https_peer.h"
#include "minisign_key.h"
#include "platform/console.h"
#include "platform/notifier.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>

namespace kesmor::app {
namespace {

using nlohmann::json;
using testing::HttpsPeer;
using testing::MinisignKey;

// Everything a check tells, in the order it was told, from every thread.
class Told {
public:
    // The console has one sink, so a newer Told takes the lines over from an older one. Run a
    // check before constructing the next Told, or its lines land in the wrong list.
    Told()
    {
        console::set_sink([this](console::Stream stream, std::string_view text) {
            add(std::string(stream == console::Stream::Out ? "out " : "err ") + std::string(text));
        });
    }
    ~Told() { console::set_sink({}); }

    void add(std::string what)
    {
        std::lock_guard lock(m_mutex);
        m_told.push_back(std::move(what));
    }

    // Returns a copy made under the lock, so callers can inspect it while other threads still add.
    std::vector<std::string> told()
    {
        std::lock_guard lock(m_mutex);
        return m_told;
    }

    // The callback and the Recorder both refer back to this object, so it must outlive every use
    // of the reporter.
    UpdateReporter reporter()
    {
        struct Recorder final : platform::Notifier {
            explicit Recorder(Told& told)
                : told(told)
            {
            }
            Result<void> show(platform::Toast const& toast) override
            {
                told.add("toast " + toast.title + " | " + toast.body);
                return Error { "no notification server" };  // a failure changes nothing
            }
            Told& told;
        };
        return { [this](std::string_view event, json const& payload) { add("event " + std::string(event) + " " + payload.dump()); },
            std::make_shared<Recorder>(*this) };
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_told;
};

// One key pair for the whole run, so the signature and the public key in the source always belong
// together.
MinisignKey const& release_key()
{
    static MinisignKey const key;
    return key;
}

services::UpdateSource serving(HttpsPeer& peer, std::string const& manifest)
{
    auto signature = release_key().sign(manifest);
    // The handlers capture by value because they answer requests after serving() has returned and
    // its locals are gone.
    peer.get("/latest.json", [manifest](httplib::Request const&, httplib::Response& res) { res.set_content(manifest, "application/json"); });
    peer.get("/latest.json.minisig", [signature](httplib::Request const&, httplib::Response& res) { res.set_content(signature, "text/plain"); });
    return { peer.url() + "/latest.json", release_key().public_key_base64(), "0.1.0", peer.ca_file().string() };
}

TEST(UpdateCheckReports, TellTheLineThenTheEventThenTheNotification)
{
    HttpsPeer peer;
    Told newer;
    check_for_updates(services::UpdateService::create(serving(peer, R"({"version":"0.2.0"})")), newer.reporter());
    EXPECT_EQ(newer.told(), (std::vector<std::string> { "out Update available: 0.2.0", "event update-available \"0.2.0\"",
                                "toast Atualização Disponível | Nova versão 0.2.0 disponível!" }));

    // A separate server, since the first one already answers /latest.json with version 0.2.0.
    HttpsPeer same_peer;
    Told same;
    check_for_updates(services::UpdateService::create(serving(same_peer, R"({"version":"0.1.0"})")), same.reporter());
    EXPECT_EQ(same.told(), (std::vector<std::string> { "out No update available", "event update-not-available null",
                               "toast Quilm Atualizado | Você já tem a versão mais recente." }));

    Told failed;
    auto source = serving(peer, R"({"version":"0.2.0"})");
    // No handler is registered for this path, so the server answers 404 and the check fails before
    // any version is compared.
    source.endpoint = peer.url() + "/missing.json";
    check_for_updates(services::UpdateService::create(source), failed.reporter());
    std::string error = "the release server answered 404 for the release manifest";
    EXPECT_EQ(failed.told(), (std::vector<std::string> { "err Update check failed: " + error,
                                 "event update-error " + json(error).dump(),
                                 "toast Erro ao Verificar Atualização | Não foi possível verificar. " + error }));
}

TEST(UpdateCheckReports, WithoutAnUpdaterOnlyTheLine)
{
    Told told;
    check_for_updates(services::UpdateService::create(services::built_in_update_source()), told.reporter());
    EXPECT_EQ(told.told(), (std::vector<std::string> { "err Updater not available: no release signing key is configured" }));
}

TEST(UpdateCheckReports, TwoChecksAtOnceTellTwiceEach)
{
    HttpsPeer peer;
    auto source = serving(peer, R"({"version":"1.0.0"})");
    Told told;
    auto reporter = told.reporter();
    std::thread first([&] { check_for_updates(services::UpdateService::create(source), reporter); });
    std::thread second([&] { check_for_updates(services::UpdateService::create(source), reporter); });
    first.join();
    second.join();
    // Only counts are compared, since the two threads may interleave their reports in any order.
    auto all = told.told();
    EXPECT_EQ(std::count(all.begin(), all.end(), "out Update available: 1.0.0"), 2);
    EXPECT_EQ(std::count(all.begin(), all.end(), "event update-available \"1.0.0\""), 2);
    EXPECT_EQ(std::count(all.begin(), all.end(), "toast Atualização Disponível | Nova versão 1.0.0 disponível!"), 2);
}

}
}
