/*
 * Runs the update check against a test HTTPS server that hands out a release manifest and its
 * minisign signature, made with keys generated during the run. A case describes what the server
 * returns, the service is created from a source pointing at that server, and the outcome is
 * reduced to one line of text for comparison. Further tests cover redirects, failed connections,
 * the reasons for refusing a configuration, and the JSON answer for the caller.
 */
#include "services/update_service.h"

#include "https_peer.h"
#include "minisign_key.h"

#include <gtest/gtest.h>

#include <ostream>

namespace kesmor::services {
namespace {

using nlohmann::json;
using testing::HttpsPeer;
using testing::MinisignKey;

// Made once: minisign takes a moment for each key.
MinisignKey const& release_key()
{
    static MinisignKey const key;
    return key;
}
// Makes well-formed signatures that must still be refused, because source_for configures only the
// release key.
MinisignKey const& other_key()
{
    static MinisignKey const key;
    return key;
}

std::string manifest(std::string const& version)
{
    return json { { "notes", "Fixes" }, { "pub_date", "2025-01-01T00:00:00Z" }, { "version", version } }.dump();
}

// What the server does with the manifest and its signature.
struct Served {
    std::string manifest;
    std::string signature;  // empty: no signature file (404)
    int manifest_status = 200;
};

Served signed_by(MinisignKey const& key, std::string body)
{
    // Signed in a statement of its own, before the body is moved from. Inside the braces below,
    // the move would come first and the signature would cover a moved-from string.
    auto signature = key.sign(body);
    return { std::move(body), std::move(signature) };
}

UpdateSource source_for(HttpsPeer const& peer, std::string path = "/latest.json")
{
    UpdateSource source;
    // The signature is looked for at this same address with ".minisig" added, so a server path
    // needs a partner with that ending.
    source.endpoint = peer.url() + path;
    source.public_key = release_key().public_key_base64();
    source.current_version = "0.1.0";
    // The server's certificate comes from its own authority, and without this file the connection
    // is refused.
    source.ca_file = peer.ca_file().string();
    source.timeout = std::chrono::seconds(10);
    return source;
}

void serve(HttpsPeer& peer, Served served)
{
    // The handlers run after this function has returned, so they capture the served data by value.
    peer.get("/latest.json", [served](httplib::Request const&, httplib::Response& res) {
        res.status = served.manifest_status;
        res.set_content(served.manifest, "application/json");
    });
    peer.get("/latest.json.minisig", [served](httplib::Request const&, httplib::Response& res) {
        if (served.signature.empty()) {
            res.status = 404;
            return;
        }
        res.set_content(served.signature, "text/plain");
    });
}

struct CheckCase {
    std::string_view name;
    // A function rather than a value, so keys are made and manifests signed when a case runs, not
    // while the table is being built.
    std::function<Served()> served;
    std::string outcome;  // "none", "update {version}" or the error text's start
};

void PrintTo(CheckCase const& c, std::ostream* out) { *out << c.name; }

class UpdateCheckTest : public ::testing::TestWithParam<CheckCase> {};

std::string describe(Result<UpdateCheck> const& check)
{
    // The error has to be ruled out first. A successful check can still be empty, which means
    // there is nothing newer.
    if (!check.ok())
        return check.error().message;
    return check.value() ? "update " + check.value()->version : "none";
}

TEST_P(UpdateCheckTest, TrustsOnlyASignedManifestAndComparesVersions)
{
    auto const& c = GetParam();
    HttpsPeer peer;
    serve(peer, c.served());
    auto service = UpdateService::create(source_for(peer));
    // Stops the case here, since the next line uses the service.
    ASSERT_TRUE(service.ok()) << service.error().message;
    auto outcome = describe(service->check());
    // Only the start is compared, which leaves room for details at the end of an error message.
    EXPECT_TRUE(outcome.starts_with(c.outcome)) << outcome;
}

// The running version is 0.1.0. By semantic versioning 0.1.0-rc.1 comes before it and +linux does
// not affect the order, so neither is an update, while 0.2.0-beta.1 is. Most refused manifests
// that parse offer a higher version, so a skipped check would show up as "update". The padded
// manifest is 2 << 20 = 2097152 bytes plus its JSON, over the limit of 1048576.
INSTANTIATE_TEST_SUITE_P(Cases, UpdateCheckTest,
    ::testing::Values(
        CheckCase { "equal", [] { return signed_by(release_key(), manifest("0.1.0")); }, "none" },
        CheckCase { "newer", [] { return signed_by(release_key(), manifest("0.2.0")); }, "update 0.2.0" },
        CheckCase { "older", [] { return signed_by(release_key(), manifest("0.0.9")); }, "none" },
        CheckCase { "newer_pre_release", [] { return signed_by(release_key(), manifest("0.2.0-beta.1")); },
            "update 0.2.0-beta.1" },
        CheckCase { "pre_release_of_this_version", [] { return signed_by(release_key(), manifest("0.1.0-rc.1")); }, "none" },
        CheckCase { "build_metadata_is_no_newer", [] { return signed_by(release_key(), manifest("0.1.0+linux")); }, "none" },
        CheckCase { "a_v_before_the_number", [] { return signed_by(release_key(), manifest("v1.0.0")); }, "update v1.0.0" },
        CheckCase { "unsigned", [] { return Served { manifest("9.0.0"), "" }; },
            "the release server answered 404 for the release manifest's signature" },
        CheckCase { "other_key", [] { return signed_by(other_key(), manifest("9.0.0")); },
            "the release manifest is not trusted: the signature was made with another key" },
        CheckCase { "tampered_manifest",
            [] {
                auto served = signed_by(release_key(), manifest("0.2.0"));
                // Replaced after signing, so the signature is a real one by the right key but for
                // other text.
                served.manifest = manifest("9.0.0");
                return served;
            },
            "the release manifest is not trusted: the signature does not match the file" },
        CheckCase { "tampered_trusted_comment",
            [] {
                auto served = signed_by(release_key(), manifest("0.2.0"));
                auto at = served.signature.find("kesmor release");
                // Both phrases are 14 characters long, so only the wording of the comment changes.
                // Minisign covers that comment with a second signature, so the one over the
                // manifest still matches. If the phrase were not found, replace would throw.
                served.signature.replace(at, 14, "kesmor RELEASE");
                return served;
            },
            "the release manifest is not trusted: the signature's trusted comment does not match it" },
        CheckCase { "garbled_signature", [] { return Served { manifest("0.2.0"), "untrusted comment: x\nnot base64\n" }; },
            "the release manifest is not trusted: the signature is not in minisign's format" },
        CheckCase { "server_error",
            [] {
                auto served = signed_by(release_key(), manifest("0.2.0"));
                served.manifest_status = 500;
                return served;
            },
            "the release server answered 500 for the release manifest" },
        CheckCase { "bad_json", [] { return signed_by(release_key(), "{\"version\": "); },
            "the release manifest is not a JSON object" },
        CheckCase { "no_version", [] { return signed_by(release_key(), "{\"notes\": \"x\"}"); },
            "the release manifest has no version" },
        CheckCase { "version_not_semantic", [] { return signed_by(release_key(), manifest("latest")); },
            "the release manifest's version \"latest\" is not a semantic version" },
        CheckCase { "two_megabytes",
            [] { return signed_by(release_key(), json { { "pad", std::string(2 << 20, 'x') }, { "version", "9.0.0" } }.dump()); },
            "the release manifest cannot be fetched: the answer is larger than 1048576 bytes" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(UpdateCheckRedirects, FollowHttpsOnly)
{
    HttpsPeer peer;
    serve(peer, signed_by(release_key(), manifest("0.3.0")));
    peer.get("/moved.json", [&](httplib::Request const&, httplib::Response& res) {
        res.set_redirect(peer.url() + "/latest.json");
    });
    // The signature is fetched by a request of its own, so it needs its own redirect.
    peer.get("/moved.json.minisig", [&](httplib::Request const&, httplib::Response& res) {
        res.set_redirect(peer.url() + "/latest.json.minisig");
    });
    // Leads to the same server and path over plain HTTP. The expected error is about fetching, so
    // the check must end before any signature is looked at.
    peer.get("/plain.json", [&](httplib::Request const&, httplib::Response& res) {
        res.set_redirect("http://127.0.0.1:" + std::to_string(peer.port()) + "/latest.json");
    });
    EXPECT_EQ(describe(UpdateService::create(source_for(peer, "/moved.json"))->check()), "update 0.3.0");
    auto plain = describe(UpdateService::create(source_for(peer, "/plain.json"))->check());
    EXPECT_TRUE(plain.starts_with("the release manifest cannot be fetched: ")) << plain;
}

TEST(UpdateCheckReach, AnUnreachableServerOrAnUntrustedCertificateFails)
{
    std::string endpoint;
    std::string ca_file;
    {
        // Lives only inside this block: its address is kept while the server itself is gone.
        HttpsPeer gone;
        endpoint = gone.url() + "/latest.json";
    }
    HttpsPeer peer;
    serve(peer, signed_by(release_key(), manifest("0.2.0")));
    auto source = source_for(peer);
    // The key and certificate file still belong to the running server, so the address is the one
    // thing wrong.
    source.endpoint = endpoint;
    auto unreachable = describe(UpdateService::create(source)->check());
    EXPECT_TRUE(unreachable.starts_with("the release manifest cannot be fetched: ")) << unreachable;

    // Starts again from a working source, so that this time only the missing certificate authority
    // can cause the failure.
    source = source_for(peer);
    source.ca_file.clear();  // the system's authorities do not know this one
    auto untrusted = describe(UpdateService::create(source)->check());
    EXPECT_TRUE(untrusted.starts_with("the release manifest cannot be fetched: ")) << untrusted;
}

TEST(UpdateServiceCreation, SaysWhyThereIsNoUpdater)
{
    // Creation succeeds although .example is a reserved domain with no server behind it, so only
    // the settings are judged at this point.
    UpdateSource source { "https://releases.example/latest.json", release_key().public_key_base64(), "0.1.0" };
    EXPECT_TRUE(UpdateService::create(source).ok());

    // Takes a copy, so each variant below differs from the working source in one field and its
    // message points to that field.
    auto why = [](UpdateSource changed) {
        auto service = UpdateService::create(std::move(changed));
        return service.ok() ? std::string("available") : service.error().message;
    };
    auto without_key = source;
    without_key.public_key.clear();
    EXPECT_EQ(why(without_key), "no release signing key is configured");
    auto bad_key = source;
    // Valid base64 with the two lines of a minisign key file, but the key line is far too short to
    // hold a key.
    bad_key.public_key = base64::encode("untrusted comment: x\nRWQ=\n");
    EXPECT_TRUE(why(bad_key).starts_with("the release signing key cannot be read: ")) << why(bad_key);
    auto plain = source;
    plain.endpoint = "http://releases.example/latest.json";
    EXPECT_EQ(why(plain), "the update address is not an HTTPS address");
    auto nowhere = source;
    nowhere.endpoint.clear();
    EXPECT_EQ(why(nowhere), "no update address is configured");

    // The shipped configuration carries no key until its maker adds theirs.
    EXPECT_EQ(why(built_in_update_source()), "no release signing key is configured");
}

TEST(UpdateCheckAnswer, IsNullOrTheRelease)
{
    // An empty check becomes JSON null, not an empty object.
    EXPECT_EQ(update_check_answer(UpdateCheck(), "0.1.0"), json(nullptr));
    auto manifest_json = json { { "notes", "Fixes" }, { "version", "0.2.0" } };
    // The manifest's notes come out as "body", and "date" is null because this manifest has no
    // pub_date. The current version is the second argument, and the whole manifest is passed on
    // unchanged as "rawJson".
    EXPECT_EQ(update_check_answer(UpdateCheck(AvailableUpdate { "0.2.0", manifest_json }), "0.1.0"),
        (json { { "body", "Fixes" }, { "currentVersion", "0.1.0" }, { "date", nullptr }, { "rawJson", manifest_json },
            { "version", "0.2.0" } }));
}

}
}
