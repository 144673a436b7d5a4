// What every HTTPS transport of the gateway must do, as one table of cases over real peers:
// exactly the headers it is given, the method and body as given, no cookie, no redirect, no
// proxy, https only, certificates that end in a trusted CA and name the host, TLS 1.2 at
// least, the timeouts, and the difference between an answer that never came and one that
// came incomplete. The Linux transport runs the table in the test program itself
// (https_client_test.cpp); the Windows transport runs it under Wine through a helper program
// (tests/windows/wine_gateway_test.cpp).
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include "gateway/https_client.h"
#include "tests/gateway/gateway_fixture.h"

namespace kelo::test {

// A default one has a duration of zero, so a missing answer also fails the lower time bound of
// expect_gave_up_after.
struct TimedResponse {
    gateway::HttpResponse response;
    // From the start of the exchange until the transport gave its answer.
    std::chrono::milliseconds took{0};
};

// Runs `requests` one after another on one client made for `settings`, with `environment`'s
// variables set meanwhile; one answer per request.
using TransportRunner = std::function<std::vector<TimedResponse>(
    const core::ServiceSettings& settings, const std::vector<gateway::HttpRequest>& requests,
    const std::vector<std::pair<std::string, std::string>>& environment)>;

struct TransportCase {
    const char* name;
    // A plain function pointer, so the table's lambdas can capture nothing; whatever a case needs
    // from its transport arrives through the runner it is handed.
    void (*run)(const TransportRunner& exchange);
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as the raw bytes of the struct.
inline void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

namespace transport_detail {

using gateway::HttpRequest;
using Outcome = gateway::HttpResponse::Outcome;

// The extra CA is the one that signs the ordinary test peers. A case that wants a refusal keeps
// these settings and changes the peer's certificate or protocol version instead.
inline core::ServiceSettings trusting_test_ca(const HttpsPeer& peer) {
    return core::ServiceSettings{peer.base_url(), shared_test_ca().certificate_pem()};
}

// The path is appended to the base URL, and the peer's replies and records are keyed by that same
// path without the base. The missing body is distinct from an empty one.
inline HttpRequest get(const HttpsPeer& peer, const std::string& path) {
    return HttpRequest{"GET", peer.base_url() + path, {}, std::nullopt};
}

// One exchange; a failed test when the runner gave no answer.
inline TimedResponse exchange_one(const TransportRunner& exchange, const core::ServiceSettings& settings,
                                  const HttpRequest& request,
                                  const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    // The runner takes a list, so the single request is wrapped in one and the count is checked
    // before the answer is read.
    auto answers = exchange(settings, {request}, environment);
    if (answers.size() != 1) {
        ADD_FAILURE() << "the transport gave " << answers.size() << " answers for one request";
        // Returning a default lets the caller go on to its own checks; the test has already been
        // marked as failed.
        return TimedResponse{};
    }
    return answers.front();
}

// Sorting makes the comparison independent of the order in which a transport writes its headers.
// Repeated names are kept, so a header sent twice still fails an exact comparison.
inline std::vector<std::string> sorted_header_names(const ReceivedRequest& request) {
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) {
        // Whether the connection stays open is HTTP's own business: WinHTTP always says so,
        // libcurl says nothing.
        const bool connection = name == "connection" && (value == "Keep-Alive" || value == "close");
        // The exemption covers just the two values above. Another connection value stays in the
        // list and fails the case.
        if (!connection) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A peer with a certificate of `options`, signed by `ca`.
inline std::unique_ptr<HttpsPeer> start_peer(const TestCa& ca, const ServerCertificateOptions& options = {},
                                             int max_tls_version = 0) {
    // Each call issues a new certificate, so a case can vary the names, the expiry or the signing
    // CA without touching the peer that other cases start.
    const ServerCredentials credentials = ca.issue_server_certificate(options);
    auto peer = HttpsPeer::start(
        PeerOptions{credentials.certificate_pem, credentials.private_key_pem, 0, max_tls_version});
    // The start error is reported here, where its text is known; callers then need just a null
    // check before they use the peer.
    if (!peer) {
        ADD_FAILURE() << peer.error();
        return nullptr;
    }
    // The pointer is moved out of the expected, since a unique_ptr cannot be copied.
    return std::move(*peer);
}

// A certificate the transport must refuse before it sends anything.
inline void expect_refused_before_sending(const TransportRunner& exchange, const HttpsPeer& peer) {
    // The peer has no reply set for this path, which does not matter: the request must not get
    // that far.
    const TimedResponse answer = exchange_one(exchange, trusting_test_ca(peer), get(peer, "/x"));
    EXPECT_EQ(answer.response.outcome, Outcome::not_sent);
    // Asking for the records without a path covers requests to any path, so a transport that sent
    // something unexpected is caught as well.
    EXPECT_TRUE(peer.received().empty()) << "the request reached a server that the transport should have refused";
}

// The transport gave up `limit` after the start, give or take what a loaded machine adds.
inline void expect_gave_up_after(const TimedResponse& answer, std::chrono::milliseconds limit) {
    // With a limit of 2000 ms, for example, answers from 1900 ms up to just under 3500 ms pass.
    // The lower bound catches a transport that failed early for another reason, the upper one a
    // transport that applied a longer timeout.
    EXPECT_GE(answer.took, limit - std::chrono::milliseconds(100));
    EXPECT_LT(answer.took, limit + std::chrono::milliseconds(1500));
}

// Whether a client that speaks TLS 1.1 only completes a handshake with the peer on `port`.
inline bool handshakes_with_tls_1_1(int port) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!context) {
        return false;
    }
    // OpenSSL 3 does not negotiate TLS 1.1 at its default security level. Without level 0 this
    // client would fail by itself and say nothing about the peer.
    SSL_CTX_set_security_level(context.get(), 0);
    // The same version as minimum and maximum pins the client to it, so success cannot come from a
    // newer protocol.
    if (SSL_CTX_set_min_proto_version(context.get(), TLS1_1_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(context.get(), TLS1_1_VERSION) != 1) {
        return false;
    }
    // The call returns a chain of two BIOs, TLS over a socket, so the deleter must free the whole
    // chain and not just its head.
    std::unique_ptr<BIO, decltype(&BIO_free_all)> connection(
        BIO_new_ssl_connect(context.get()), &BIO_free_all);
    if (!connection) {
        return false;
    }
    const std::string address = "127.0.0.1:" + std::to_string(port);
    BIO_set_conn_hostname(connection.get(), address.c_str());
    // Connects first if needed and then shakes hands. No verification was requested for this
    // context, so the certificate cannot decide the result; the protocol version can.
    return BIO_do_handshake(connection.get()) == 1;
}

inline const std::vector<TransportCase>& cases() {
    // Built on the first call and kept until the program ends, so references to the table stay
    // valid while tests are registered and run.
    static const std::vector<TransportCase> table = {
        {"sends_only_the_given_headers_besides_host_and_length",
         [](const TransportRunner& exchange) {
             auto peer = start_test_peer();
             ASSERT_NE(peer, nullptr);
             peer->on("/plain", PeerReply::json(200, {{"a", 1}}));
             const std::string body(4096, 'b');
             // Both requests go through one client, so anything the first leaves behind, such as a
             // method or header setting, would show in the second.
             const auto answers = exchange(
                 trusting_test_ca(*peer),
                 {get(*peer, "/plain"),
                  HttpRequest{"POST", peer->base_url() + "/plain", {"Accept: application/json", "X-Test: 1"}, body}},
                 {});
             ASSERT_EQ(answers.size(), 2u);
             EXPECT_EQ(answers[0].response.outcome, Outcome::complete);
             EXPECT_EQ(answers[0].response.status, 200);
             EXPECT_EQ(answers[0].response.body, "{\"a\":1}");
             const auto received = peer->received("/plain");
             // Requests run one after another, so index 0 is the GET and index 1 the POST.
             ASSERT_EQ(received.size(), 2u);
             EXPECT_EQ(received[0].method, "GET");
             EXPECT_EQ(sorted_header_names(received[0]), std::vector<std::string>{"host"});
             EXPECT_EQ(received[1].method, "POST");
             EXPECT_EQ(received[1].body, body);
             // No "Expect: 100-continue", no default Accept, no form Content-Type, no agent.
             EXPECT_EQ(sorted_header_names(received[1]),
                       (std::vector<std::string>{"accept", "content-length", "host", "x-test"}));
             EXPECT_EQ(received[1].header("accept"), "application/json");
             // The port belongs in the host header because it is not the default one for https.
             EXPECT_EQ(received[1].header("host"), "127.0.0.1:" + std::to_string(peer->port()));
         }},
        {"sends_the_method_and_body_as_given",
         [](const TransportRunner& exchange) {
             auto peer = start_test_peer();
             ASSERT_NE(peer, nullptr);
             peer->on("/m", PeerReply::json(200, {}));
             // The two unusual pairings: a GET that has a body and a POST that has none. Neither
             // may make the transport switch the method.
             const auto answers = exchange(trusting_test_ca(*peer),
                                           {HttpRequest{"GET", peer->base_url() + "/m", {}, std::string("{\"q\":1}")},
                                            HttpRequest{"POST", peer->base_url() + "/m", {}, std::nullopt}},
                                           {});
             ASSERT_EQ(answers.size(), 2u);
             const auto received = peer->received("/m");
             ASSERT_EQ(received.size(), 2u);
             EXPECT_EQ(received[0].method, "GET");
             EXPECT_EQ(received[0].body, "{\"q\":1}");
             EXPECT_EQ(received[1].method, "POST");
             // A POST without a body still has to announce a length of zero.
             EXPECT_EQ(received[1].header("content-length"), "0");
             EXPECT_EQ(received[1].body, "");
         }},
        {"sends_the_request_target_unchanged_and_refuses_one_that_cannot_be_sent",
         [](const TransportRunner& exchange) {
             auto peer = start_test_peer();
             ASSERT_NE(peer, nullptr);
             // The escape must arrive as written, neither decoded nor escaped again to %25E4, and
             // the characters after it must arrive raw although URL libraries often escape or
             // reject them.
             const std::string target = "/users/messages?page=1&q=%E4%B8%AD\"<>^`{|}";
             peer->on(target, PeerReply::json(200, {{"found", true}}));
             const auto answers = exchange(trusting_test_ca(*peer),
                                           {get(*peer, target), get(*peer, "/users/messages?q=a b")}, {});
             ASSERT_EQ(answers.size(), 2u);
             EXPECT_EQ(answers[0].response.outcome, Outcome::complete);
             EXPECT_EQ(answers[0].response.body, "{\"found\":true}");
             EXPECT_EQ(answers[1].response.outcome, Outcome::not_sent);
             const auto received = peer->received();
             // One record for two requests shows that the second was refused locally and not
             // repaired and sent.
             ASSERT_EQ(received.size(), 1u);
             EXPECT_EQ(received[0].path, target);
         }},
        {"gives_every_exchange_a_connection_of_its_own",
         [](const TransportRunner& exchange) {
             auto peer = start_test_peer();
             ASSERT_NE(peer, nullptr);
             peer->on("/a", PeerReply::json(200, {}));
             // The first two requests share a client and the third comes from a separate run, so
             // reuse is ruled out both within a client and across clients.
             exchange(trusting_test_ca(*peer), {get(*peer, "/a"), get(*peer, "/a")}, {});
             exchange_one(exchange, trusting_test_ca(*peer), get(*peer, "/a"));
             const auto received = peer->received("/a");
             ASSERT_EQ(received.size(), 3u);
             // Being different is not transitive, so all three pairs are compared.
             EXPECT_NE(received[0].connection, received[1].connection);
             EXPECT_NE(received[1].connection, received[2].connection);
             EXPECT_NE(received[0].connection, received[2].connection);
         }},
        {"keeps_no_cookie",
         [](const TransportRunner& exchange) {
             auto peer = start_test_peer();
             ASSERT_NE(peer, nullptr);
             PeerReply setting = PeerReply::json(200, {});
             // The path covers the whole host, so a transport that stored cookies would return
             // this one with the second request to the same address.
             setting.headers.emplace_back("Set-Cookie", "session=abc; Path=/");
             peer->on("/cookie", setting);
             exchange(trusting_test_ca(*peer), {get(*peer, "/cookie"), get(*peer, "/cookie")}, {});
             const auto received = peer->received("/cookie");
             ASSERT_EQ(received.size(), 2u);
             // An absent header reads as nullopt, which is stricter than an empty value.
             EXPECT_EQ(received[1].header("cookie"), std::nullopt);
         }},
        {"never_follows_a_redirect",
         [](const TransportRunner& exchange) {
             auto peer = start_test_peer();
             ASSERT_NE(peer, nullptr);
             // The target is on the same trusted peer and has a reply, so a transport that
             // followed the redirect would succeed and leave a record at /target.
             peer->on("/moved", PeerReply::redirect(302, peer->base_url() + "/target", {{"message", "x"}}));
             peer->on("/target", PeerReply::json(200, {}));
             const TimedResponse answer = exchange_one(exchange, trusting_test_ca(*peer), get(*peer, "/moved"));
             // A redirect is an ordinary complete answer here: its status and body reach the
             // caller, who decides what it means.
             EXPECT_EQ(answer.response.outcome, Outcome::complete);
             EXPECT_EQ(answer.response.status, 302);
             EXPECT_EQ(answer.response.body, "{\"message\":\"x\"}");
             EXPECT_TRUE(peer->received("/target").empty());
         }},
        {"ignores_every_proxy_of_the_environment",
         [](const TransportRunner& exchange) {
             auto peer = start_test_peer();
             ASSERT_NE(peer, nullptr);
             peer->on("/direct", PeerReply::json(200, {{"direct", true}}));
             std::vector<std::pair<std::string, std::string>> proxies;
             // Both spellings are set because programs differ in which they read. Each points at a
             // port where no proxy is expected, so a transport that obeyed one would fail to get
             // the answer below.
             for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"}) {
                 proxies.emplace_back(name, "http://127.0.0.1:1");
             }
             proxies.emplace_back("NO_PROXY", "");
             const TimedResponse answer =
                 exchange_one(exchange, trusting_test_ca(*peer), get(*peer, "/direct"), proxies);
             EXPECT_EQ(answer.response.outcome, Outcome::complete);
             EXPECT_EQ(answer.response.body, "{\"direct\":true}");
         }},
        {"refuses_a_certificate_of_another_ca_and_sends_nothing",
         [](const TransportRunner& exchange) {
             // The peer's chain ends in a CA that the settings do not mention, while the
             // certificate options are the defaults, so the issuer is the reason for the refusal.
             const TestCa stranger("Untrusted CA");
             auto peer = start_peer(stranger);
             ASSERT_NE(peer, nullptr);
             expect_refused_before_sending(exchange, *peer);
             // Nor do the built-in roots alone vouch for the test CA.
             auto trusted = start_test_peer();
             ASSERT_NE(trusted, nullptr);
             const TimedResponse answer =
                 exchange_one(exchange, core::ServiceSettings{trusted->base_url(), ""}, get(*trusted, "/x"));
             EXPECT_EQ(answer.response.outcome, Outcome::not_sent);
             EXPECT_TRUE(trusted->received().empty());
         }},
        {"refuses_a_certificate_for_another_name_and_sends_nothing",
         [](const TransportRunner& exchange) {
             for (const char* names : {"DNS:other.example,IP:10.1.2.3", "DNS:127.0.0.1", "DNS:*.0.0.1"}) {
                 // The check sits in a shared helper and would report the same place for each
                 // round; the trace adds which names were in use.
                 SCOPED_TRACE(names);
                 auto peer = start_peer(shared_test_ca(), ServerCertificateOptions{names});
                 ASSERT_NE(peer, nullptr);
                 expect_refused_before_sending(exchange, *peer);
             }
         }},
        {"accepts_a_certificate_that_names_the_address_only_as_an_ip_address",
         [](const TransportRunner& exchange) {
             // The counterpart of the refusals above: an IP entry alone is enough, so those peers
             // were refused for the kind or value of their names and not for lacking a DNS name
             // that fits.
             auto peer = start_peer(shared_test_ca(), ServerCertificateOptions{"IP:127.0.0.1"});
             ASSERT_NE(peer, nullptr);
             peer->on("/x", PeerReply::json(200, {{"ip", true}}));
             const TimedResponse answer = exchange_one(exchange, trusting_test_ca(*peer), get(*peer, "/x"));
             EXPECT_EQ(answer.response.outcome, Outcome::complete);
             EXPECT_EQ(answer.response.body, "{\"ip\":true}");
         }},
        {"refuses_an_expired_certificate_and_sends_nothing",
         [](const TransportRunner& exchange) {
             ServerCertificateOptions expired;
             // The issuer stays trusted and the names stay at their defaults, which leaves the
             // validity period as the reason for the refusal.
             expired.expired = true;
             auto peer = start_peer(shared_test_ca(), expired);
             ASSERT_NE(peer, nullptr);
             expect_refused_before_sending(exchange, *peer);
         }},
        {"refuses_tls_older_than_1_2_and_sends_nothing",
         [](const TransportRunner& exchange) {
             // The version is a ceiling for the peer, so no newer protocol is left for the two
             // sides to agree on.
             auto peer = start_peer(shared_test_ca(), {}, TLS1_1_VERSION);
             ASSERT_NE(peer, nullptr);
             expect_refused_before_sending(exchange, *peer);
             // The peer does speak TLS 1.1 to a client that accepts it, so the refusal was the
             // transport's own.
             EXPECT_TRUE(handshakes_with_tls_1_1(peer->port()));
         }},
        {"speaks_https_only",
         [](const TransportRunner& exchange) {
             auto peer = start_test_peer();
             ASSERT_NE(peer, nullptr);
             // The settings still hold the https base URL; just the request's own URL uses http,
             // so the scheme has to be checked for each request.
             const TimedResponse answer = exchange_one(
                 exchange, trusting_test_ca(*peer),
                 HttpRequest{"GET", "http://127.0.0.1:" + std::to_string(peer->port()) + "/api/v2/x", {}, std::nullopt});
             EXPECT_EQ(answer.response.outcome, Outcome::not_sent);
             EXPECT_TRUE(peer->received().empty());
         }},
        {"tells_a_missing_answer_from_an_incomplete_body",
         [](const TransportRunner& exchange) {
             auto peer = start_test_peer();
             ASSERT_NE(peer, nullptr);
             PeerReply dropped;
             dropped.drop = true;
             peer->on("/dropped", dropped);
             // The body has 5 bytes of the 100 announced. The status line has arrived by then,
             // which is why the status is still reported below.
             PeerReply cut = PeerReply::text(200, "{\"a\":");
             cut.content_length = 100;
             peer->on("/cut", cut);
             const auto settings = trusting_test_ca(*peer);
             // The outcome not_sent covers any exchange without an answer, not just a request that
             // stayed local, so callers cannot take it as proof that the service never saw the
             // request.
             EXPECT_EQ(exchange_one(exchange, settings, get(*peer, "/dropped")).response.outcome, Outcome::not_sent);
             const TimedResponse incomplete = exchange_one(exchange, settings, get(*peer, "/cut"));
             EXPECT_EQ(incomplete.response.outcome, Outcome::body_incomplete);
             EXPECT_EQ(incomplete.response.status, 200);
             // A connection that cannot be made gives the same outcome as a dropped one.
             const TimedResponse refused = exchange_one(
                 exchange, settings, HttpRequest{"GET", "https://127.0.0.1:1/api/v2/x", {}, std::nullopt});
             EXPECT_EQ(refused.response.outcome, Outcome::not_sent);
         }},
        {"reads_an_empty_answer_and_a_large_one_whole",
         [](const TransportRunner& exchange) {
             auto peer = start_test_peer();
             ASSERT_NE(peer, nullptr);
             peer->on("/empty", PeerReply::text(204, "", ""));
             // This is 3145745 bytes, so the body does not end on a round buffer size and the
             // last, partly filled read is exercised too.
             std::string large(3 * 1024 * 1024 + 17, '\0');
             for (std::size_t i = 0; i < large.size(); ++i) {
                 // The letters repeat every 26 bytes, which does not line up with buffers sized by
                 // powers of two. A block of 16384 bytes moves the pattern on by 4 letters, so
                 // neighbouring blocks that were swapped or repeated would be noticed.
                 large[i] = static_cast<char>('a' + i % 26);
             }
             peer->on("/large", PeerReply::text(200, large, "text/plain"));
             const auto answers = exchange(trusting_test_ca(*peer), {get(*peer, "/empty"), get(*peer, "/large")}, {});
             ASSERT_EQ(answers.size(), 2u);
             EXPECT_EQ(answers[0].response.outcome, Outcome::complete);
             EXPECT_EQ(answers[0].response.status, 204);
             EXPECT_EQ(answers[0].response.body, "");
             EXPECT_EQ(answers[1].response.outcome, Outcome::complete);
             EXPECT_EQ(answers[1].response.body.size(), large.size());
             // Compared as a boolean because EXPECT_EQ would print both texts, over 3 MB each, on
             // failure.
             EXPECT_TRUE(answers[1].response.body == large) << "the large answer's bytes differ";
         }},
        {"gives_up_on_a_handshake_that_never_completes_after_the_connect_timeout",
         [](const TransportRunner& exchange) {
             // A socket that listens but is never accepted: the system completes the TCP
             // handshake, and the TLS handshake then waits for an answer that never comes.
             std::unique_ptr<BIO, decltype(&BIO_free_all)> silent(BIO_new_accept("127.0.0.1:0"), &BIO_free_all);
             ASSERT_NE(silent, nullptr);
             // The family has to be set before the first BIO_do_accept, which is the call that
             // creates the socket.
             BIO_set_accept_ip_family(silent.get(), BIO_FAMILY_IPV4);
             // The first call just binds and listens; a second one would accept a connection, so
             // it is deliberately not made.
             ASSERT_GT(BIO_do_accept(silent.get()), 0);
             // Port 0 let the system choose a free port, and the real number is known only after
             // the socket is bound.
             const std::string port = BIO_get_accept_port(silent.get());
             const TimedResponse answer = exchange_one(
                 exchange, core::ServiceSettings{"https://127.0.0.1:" + port + "/api/v2", shared_test_ca().certificate_pem()},
                 HttpRequest{"GET", "https://127.0.0.1:" + port + "/api/v2/x", {}, std::nullopt});
             EXPECT_EQ(answer.response.outcome, Outcome::not_sent);
             // The TLS handshake counts as part of connecting, so the connect timeout applies
             // although the TCP connection was established.
             expect_gave_up_after(answer, gateway::connect_timeout);
         }},
        {"gives_up_on_an_answer_that_never_comes_after_the_overall_timeout",
         [](const TransportRunner& exchange) {
             auto peer = start_test_peer();
             ASSERT_NE(peer, nullptr);
             PeerReply late = PeerReply::json(200, {});
             // The delay must stay well above overall_timeout plus the 1500 ms of tolerance. If
             // the timeout is ever raised near 30 seconds, this has to grow with it, or the answer
             // will arrive in time.
             late.delay = std::chrono::seconds(30);
             peer->on("/late", late);
             const TimedResponse answer = exchange_one(exchange, trusting_test_ca(*peer), get(*peer, "/late"));
             EXPECT_EQ(answer.response.outcome, Outcome::not_sent);
             expect_gave_up_after(answer, gateway::overall_timeout);
         }},
        {"gives_up_on_a_stalled_body_after_the_overall_timeout",
         [](const TransportRunner& exchange) {
             auto peer = start_test_peer();
             ASSERT_NE(peer, nullptr);
             peer->on("/stalled", PeerReply::stalled("{\"challenge\":", 2048));
             const TimedResponse answer = exchange_one(exchange, trusting_test_ca(*peer), get(*peer, "/stalled"));
             // The status and the first bytes did arrive, so this is an incomplete answer and not
             // a missing one.
             EXPECT_EQ(answer.response.outcome, Outcome::body_incomplete);
             EXPECT_EQ(answer.response.status, 200);
             // The limit runs from the start of the exchange; receiving part of the body does not
             // start it again.
             expect_gave_up_after(answer, gateway::overall_timeout);
         }},
    };
    return table;
}

}  // namespace transport_detail

// The entry point for the test programs, so that they need not reach into transport_detail.
inline const std::vector<TransportCase>& transport_cases() { return transport_detail::cases(); }

// GoogleTest appends this to the test name and accepts letters, digits and underscores, with no
// duplicates. A new case's name must keep to that.
inline std::string transport_case_name(const testing::TestParamInfo<TransportCase>& info) {
    return info.param.name;
}

}  // namespace kelo::test
