// The HTTPS client against real peers: exactly our headers, no proxy, no redirect, https
// only, certificate verification, and the difference between an answer that never came and
// one that came incomplete.
#include "gateway/https_client.h"

#include <algorithm>
#include <chrono>

#include <openssl/bio.h>

#include "gateway/api_request.h"
#include "platform/environment.h"
#include "tests/gateway/gateway_fixture.h"

namespace kelo::test {
namespace {

using gateway::HttpRequest;
using gateway::HttpResponse;
using gateway::HttpsClient;
using Outcome = HttpResponse::Outcome;

// libcurl reads SSLKEYLOGFILE once, when it is first initialised, so the variable is set
// before any test of this program runs: every exchange below would write its keys there.
class KeyLogEnvironment : public ::testing::Environment {
public:
    // The directory is made here and not during static initialisation, so a failure to set the
    // variable is reported by GoogleTest and stops the run before the first test.
    void SetUp() override {
        home = std::make_unique<TempHome>();
        ASSERT_TRUE(platform::set_environment_variable("SSLKEYLOGFILE", key_log().string()));
    }
    // The variable goes first, so it never names a file in a directory that has already been
    // removed.
    void TearDown() override {
        platform::unset_environment_variable("SSLKEYLOGFILE");
        home.reset();
    }
    // Dereferences `home`, so it may be called only between SetUp and TearDown. It is static so
    // that tests can ask for the path without holding the environment object.
    static std::filesystem::path key_log() { return home->root() / "tls-keys.log"; }

private:
    static inline std::unique_ptr<TempHome> home;
};

// The initialiser runs before main, which registers the environment ahead of the test run.
// GoogleTest takes ownership of the object and deletes it; the pointer is kept only to give the
// call a place, hence maybe_unused.
[[maybe_unused]] const auto* const key_log_environment = ::testing::AddGlobalTestEnvironment(new KeyLogEnvironment);

class HttpsClientTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, which is why the tests below
    // use `peer` without checking it.
    void SetUp() override { ASSERT_NE(peer, nullptr); }

    HttpsClient new_client() {
        auto client = HttpsClient::create(settings);
        EXPECT_TRUE(client.has_value());
        return std::move(*client);
    }

    // Keeps the order and any duplicates of the received headers, so a header sent twice would
    // show up in a comparison.
    std::vector<std::string> header_names(const ReceivedRequest& request) {
        std::vector<std::string> names;
        for (const auto& [name, value] : request.headers) {
            names.push_back(name);
        }
        return names;
    }

    std::unique_ptr<HttpsPeer> peer = start_test_peer();
    // Declared after `peer` because its initialiser reads the peer's address; swapping the two
    // would read an unconstructed pointer. The shared CA's certificate is what lets the peer's
    // certificate verify.
    core::ServiceSettings settings{peer ? peer->base_url() : "", shared_test_ca().certificate_pem()};
};

// One client sends both requests, so the second also shows that nothing of the first, such as its
// method or its shorter header list, carries over.
TEST_F(HttpsClientTest, SendsOnlyTheHeadersItIsGivenBesidesHostAndLength) {
    peer->on("/plain", PeerReply::json(200, {{"a", 1}}));
    HttpsClient client = new_client();

    HttpResponse bare = client.exchange(HttpRequest{"GET", peer->base_url() + "/plain", {}, std::nullopt});
    EXPECT_EQ(bare.outcome, Outcome::complete);
    EXPECT_EQ(bare.status, 200);
    EXPECT_EQ(bare.body, "{\"a\":1}");

    // The body is a long one because curl decides by body size whether to send an Expect header.
    const std::string body(4096, 'b');
    client.exchange(HttpRequest{"POST", peer->base_url() + "/plain", {"Accept: application/json", "X-Test: 1"}, body});

    auto received = peer->received("/plain");
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].method, "GET");
    // The whole list is compared, so a default User-Agent or Accept from curl would fail here.
    EXPECT_EQ(header_names(received[0]), std::vector<std::string>{"host"});
    EXPECT_EQ(received[1].method, "POST");
    EXPECT_EQ(received[1].body, body);
    // Sorted because the order on the wire is not what is being tested. Of the four names, two
    // were given and two, host and content-length, come from the transport.
    auto names = header_names(received[1]);
    std::sort(names.begin(), names.end());
    // No "Expect: 100-continue", no default Accept, no form Content-Type of curl's own.
    EXPECT_EQ(names, (std::vector<std::string>{"accept", "content-length", "host", "x-test"}));
    EXPECT_EQ(received[1].header("accept"), "application/json");
}

// curl switches a request to POST once it is given a body, so the method has to be set explicitly
// to stay GET. Both the method and the bytes are checked at the peer.
TEST_F(HttpsClientTest, SendsAGetBodyWithTheGetMethod) {
    peer->on("/query", PeerReply::json(200, {}));
    new_client().exchange(HttpRequest{"GET", peer->base_url() + "/query", {}, std::string("{\"q\":1}")});
    auto received = peer->received("/query");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].body, "{\"q\":1}");
}

// Covers reuse within one client (the first two requests) and across two clients (the third).
TEST_F(HttpsClientTest, GivesEveryExchangeAConnectionOfItsOwn) {
    peer->on("/a", PeerReply::json(200, {}));
    HttpsClient first = new_client();
    first.exchange(HttpRequest{"GET", peer->base_url() + "/a", {}, std::nullopt});
    first.exchange(HttpRequest{"GET", peer->base_url() + "/a", {}, std::nullopt});
    new_client().exchange(HttpRequest{"GET", peer->base_url() + "/a", {}, std::nullopt});
    auto received = peer->received("/a");
    ASSERT_EQ(received.size(), 3u);
    EXPECT_NE(received[0].connection, received[1].connection);
    EXPECT_NE(received[1].connection, received[2].connection);
    // All three pairs are needed: first differing from second, and second from third, would still
    // allow first and third to share a connection.
    EXPECT_NE(received[0].connection, received[2].connection);
}

// The two requests must go through the same client, since a cookie kept in memory would not reach
// a new one. Path=/ makes the cookie apply to the second request, so its absence there means that
// it was not kept.
TEST_F(HttpsClientTest, KeepsNoCookie) {
    PeerReply setting = PeerReply::json(200, {});
    setting.headers.emplace_back("Set-Cookie", "session=abc; Path=/");
    peer->on("/cookie", setting);
    HttpsClient client = new_client();
    client.exchange(HttpRequest{"GET", peer->base_url() + "/cookie", {}, std::nullopt});
    client.exchange(HttpRequest{"GET", peer->base_url() + "/cookie", {}, std::nullopt});
    auto received = peer->received("/cookie");
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].header("cookie"), std::nullopt);
}

TEST_F(HttpsClientTest, WritesNoSessionKeysWhereTheEnvironmentAsksForThem) {
    peer->on("/keys", PeerReply::json(200, {}));
    // The exchange has to complete before the file is looked at: a failed handshake would leave no
    // keys either, and the test would pass without showing anything.
    ASSERT_EQ(new_client().exchange(HttpRequest{"GET", peer->base_url() + "/keys", {}, std::nullopt}).outcome,
              Outcome::complete);
    std::error_code error;
    const auto size = std::filesystem::file_size(KeyLogEnvironment::key_log(), error);
    // Passes when the file does not exist, which sets `error`, or when it exists but is empty.
    EXPECT_TRUE(error || size == 0) << size << " bytes of session keys written";
}

// The target is on the same peer and has a reply ready, so following the redirect would succeed
// and be recorded. The caller gets the 302 itself with its body as a complete answer.
TEST_F(HttpsClientTest, NeverFollowsARedirect) {
    peer->on("/moved", PeerReply::redirect(302, peer->base_url() + "/target", {{"message", "x"}}));
    peer->on("/target", PeerReply::json(200, {}));
    HttpResponse response = new_client().exchange(HttpRequest{"GET", peer->base_url() + "/moved", {}, std::nullopt});
    EXPECT_EQ(response.outcome, Outcome::complete);
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.body, "{\"message\":\"x\"}");
    EXPECT_TRUE(peer->received("/target").empty());
}

// The proxy address is a loopback port where no proxy is expected, so an exchange sent through it
// would fail and a complete answer means the direct route was taken. Both spellings are set
// because curl reads the lower-case names and, for most of them, the upper-case ones too.
TEST_F(HttpsClientTest, IgnoresEveryProxyOfTheEnvironment) {
    const char* variables[] = {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"};
    for (const char* name : variables) {
        ASSERT_TRUE(platform::set_environment_variable(name, "http://127.0.0.1:1"));
    }
    ASSERT_TRUE(platform::set_environment_variable("NO_PROXY", ""));
    peer->on("/direct", PeerReply::json(200, {{"direct", true}}));
    HttpResponse response = new_client().exchange(HttpRequest{"GET", peer->base_url() + "/direct", {}, std::nullopt});
    // The variables belong to the whole process, so they are removed as soon as the exchange is
    // over; otherwise later tests would run with them.
    for (const char* name : variables) {
        platform::unset_environment_variable(name);
    }
    platform::unset_environment_variable("NO_PROXY");
    EXPECT_EQ(response.outcome, Outcome::complete);
    EXPECT_EQ(response.body, "{\"direct\":true}");
}

// The second peer presents a certificate from a CA that is not in the client's settings.
// Verification fails during the handshake, before any HTTP is sent, so the peer records no request
// and the outcome is the same as for a failed connection.
TEST_F(HttpsClientTest, RefusesAServerThatTheTrustStoreDoesNotVouchFor) {
    TestCa stranger("Untrusted CA");
    const ServerCredentials credentials = stranger.issue_server_certificate();
    auto untrusted = HttpsPeer::start(PeerOptions{credentials.certificate_pem, credentials.private_key_pem, 0});
    ASSERT_TRUE(untrusted.has_value()) << untrusted.error();
    (*untrusted)->on("/x", PeerReply::json(200, {}));
    HttpResponse response =
        new_client().exchange(HttpRequest{"GET", (*untrusted)->base_url() + "/x", {}, std::nullopt});
    EXPECT_EQ(response.outcome, Outcome::not_sent);
    EXPECT_TRUE((*untrusted)->received().empty());

    // The built-in roots alone do not vouch for the test CA either.
    auto roots_only = HttpsClient::create(core::ServiceSettings{peer->base_url(), ""});
    ASSERT_TRUE(roots_only.has_value());
    peer->on("/x", PeerReply::json(200, {}));
    EXPECT_EQ(roots_only->exchange(HttpRequest{"GET", peer->base_url() + "/x", {}, std::nullopt}).outcome,
              Outcome::not_sent);
}

// Host and port are those of the running peer, so the address is reachable and the scheme is what
// differs from the other tests' URLs.
TEST_F(HttpsClientTest, SpeaksHttpsOnly) {
    HttpResponse response = new_client().exchange(
        HttpRequest{"GET", "http://127.0.0.1:" + std::to_string(peer->port()) + "/api/v2/x", {}, std::nullopt});
    EXPECT_EQ(response.outcome, Outcome::not_sent);
    EXPECT_TRUE(peer->received().empty());
}

// `not_sent` covers a dropped answer as well as a refused connection, so it does not prove that
// the server never saw the request. `body_incomplete` means that a status arrived but the body
// ended early.
TEST_F(HttpsClientTest, TellsAMissingAnswerFromAnIncompleteBody) {
    peer->on("/dropped", [] {
        PeerReply reply;
        reply.drop = true;
        return reply;
    }());
    PeerReply cut = PeerReply::text(200, "{\"a\":");
    // Announces 100 bytes while the text has 5, so the client is left waiting for 95 that never
    // come. The status line was already read, which is why 200 is still reported.
    cut.content_length = 100;
    peer->on("/cut", cut);

    HttpResponse dropped = new_client().exchange(HttpRequest{"GET", peer->base_url() + "/dropped", {}, std::nullopt});
    EXPECT_EQ(dropped.outcome, Outcome::not_sent);
    HttpResponse incomplete = new_client().exchange(HttpRequest{"GET", peer->base_url() + "/cut", {}, std::nullopt});
    EXPECT_EQ(incomplete.outcome, Outcome::body_incomplete);
    EXPECT_EQ(incomplete.status, 200);
    HttpResponse refused = new_client().exchange(HttpRequest{"GET", "https://127.0.0.1:1/api/v2/x", {}, std::nullopt});
    EXPECT_EQ(refused.outcome, Outcome::not_sent);
}

TEST_F(HttpsClientTest, GivesUpOnAHandshakeThatNeverCompletesAfterTheConnectTimeout) {
    // A socket that listens but is never accepted: the system completes the TCP handshake,
    // and the TLS handshake then waits for an answer that never comes.
    std::unique_ptr<BIO, decltype(&BIO_free_all)> silent(BIO_new_accept("127.0.0.1:0"), &BIO_free_all);
    ASSERT_NE(silent, nullptr);
    // Has to be set before the socket is created by the next call; it keeps the listener on IPv4,
    // which the request's address uses.
    BIO_set_accept_ip_family(silent.get(), BIO_FAMILY_IPV4);
    // The first call to BIO_do_accept only binds and listens; a second call would accept a
    // connection, and this test must not do that.
    ASSERT_GT(BIO_do_accept(silent.get()), 0);
    // Port 0 lets the system choose, so the real number is known only after the bind above.
    const std::string port = BIO_get_accept_port(silent.get());

    // A steady clock is used so that an adjustment of the system time cannot distort the
    // measurement.
    const auto started = std::chrono::steady_clock::now();
    HttpResponse response =
        new_client().exchange(HttpRequest{"GET", "https://127.0.0.1:" + port + "/api/v2/x", {}, std::nullopt});
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(response.outcome, Outcome::not_sent);
    // The lower bound shows that the client really waited and did not fail at once; the upper
    // bound shows that the limit, and not some longer timeout, ended the wait. The 1.6 seconds
    // between them leave room for scheduling delays.
    EXPECT_GE(waited, std::chrono::milliseconds(5900));
    EXPECT_LT(waited, std::chrono::milliseconds(7500));
}

// An answer without a body is still complete. It must not be taken for a missing answer or a body
// cut short, which also leave little or nothing to read.
TEST_F(HttpsClientTest, ReadsAnEmptyAnswer) {
    PeerReply empty = PeerReply::text(204, "", "");
    peer->on("/empty", empty);
    HttpResponse response = new_client().exchange(HttpRequest{"GET", peer->base_url() + "/empty", {}, std::nullopt});
    EXPECT_EQ(response.outcome, Outcome::complete);
    EXPECT_EQ(response.status, 204);
    EXPECT_EQ(response.body, "");
}

// A header line that begins with a tab continues the line before it; right after the status
// line there is nothing to continue. Such an answer to the request that follows the probe is
// refused like an answer that never arrived. libcurl 7.88 reads freed memory on this answer
// when the request's transfer reuses the probe's handle, which AddressSanitizer reports here.
class FoldedHeaderAnswer : public GatewayTest {};

TEST_F(FoldedHeaderAnswer, AfterTheProbeFailsAsAnAnswerThatNeverArrived) {
    ASSERT_NE(peer, nullptr);
    PeerReply folded = PeerReply::text(201, "", "");
    folded.headers.emplace_back("\t", "");
    // Asks the peer to end the connection after this reply, so nothing further can follow on it.
    folded.close_after = true;
    peer->on("/auth/challenge", folded);

    const auto outcome = gateway::api_request(app, "/auth/challenge", "GET", std::nullopt);
    ASSERT_FALSE(outcome.has_value()) << outcome->dump();
    EXPECT_EQ(outcome.error(), "无法连接 Kelo 服务，请检查服务状态与网络；超时后请先查询原请求结果。");
    // The probe was answered once by the fixture's health reply, and the request itself reached
    // the peer exactly once: the refused answer led to no retry.
    EXPECT_EQ(peer->received("/health").size(), 1u);
    EXPECT_EQ(peer->received("/auth/challenge").size(), 1u);
}

}  // namespace
}  // namespace kelo::test
