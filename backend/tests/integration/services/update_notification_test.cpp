// The update check's notifications as a desktop notification server receives
// them, through libnotify.
#include "app/update_check.h"
#include "platform/notifier.h"
#include "platform/system_platform.h"

#include "../notification/notification_server.h"
#include "https_peer.h"
#include "minisign_key.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kesmor::platform {
namespace {

class UpdateNotifications : public NotificationServer {};

TEST_F(UpdateNotifications, SayInPortugueseWhatEachCheckFound)
{
    // The server is up before the notifier is made, so both notifications find a receiver.
    start_server("body");
    testing::MinisignKey key;
    testing::HttpsPeer peer;
    std::string manifest = R"({"version":"0.2.0"})";
    // The signature covers exactly these bytes, so the handler below must serve the same string
    // unchanged.
    auto signature = key.sign(manifest);
    peer.get("/latest.json", [&](httplib::Request const&, httplib::Response& res) { res.set_content(manifest, "application/json"); });
    peer.get("/latest.json.minisig", [&](httplib::Request const&, httplib::Response& res) { res.set_content(signature, "text/plain"); });
    // The running version is given as 0.1.0, below the 0.2.0 of the manifest, so the first check
    // finds an update. The peer's own CA file lets its certificate be verified.
    services::UpdateSource source { peer.url() + "/latest.json", key.public_key_base64(), "0.1.0", peer.ca_file().string() };

    std::vector<std::string> events;
    // Each event is kept as its name, a space and the payload as JSON, which is why the expected
    // texts carry quotes around the payload.
    app::UpdateReporter reporter { [&](std::string_view event, nlohmann::json const& payload) {
                                      events.push_back(std::string(event) + " " + payload.dump());
                                  },
        std::shared_ptr<Notifier>(make_notifier("Kesmor")) };
    app::check_for_updates(services::UpdateService::create(source), reporter);
    // The peer has no handler for this path and answers 404. The service is created again from the
    // changed source for the second check.
    source.endpoint = peer.url() + "/gone.json";
    app::check_for_updates(services::UpdateService::create(source), reporter);

    EXPECT_EQ(events, (std::vector<std::string> { "update-available \"0.2.0\"",
                          "update-error \"the release server answered 404 for the release manifest\"" }));
    auto calls = notify_calls(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].find("\"Atualização Disponível\" \"Nova versão 0.2.0 disponível!\""), std::string::npos) << calls[0];
    // The fixed part is Portuguese, and the error's own English text follows it unchanged, the
    // same text the event carried.
    EXPECT_NE(calls[1].find("\"Erro ao Verificar Atualização\" \"Não foi possível verificar. the release server answered "
                            "404 for the release manifest\""),
        std::string::npos)
        << calls[1];
}

}
}
