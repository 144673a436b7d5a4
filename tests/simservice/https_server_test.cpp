// The HTTPS front on 127.0.0.1 with a test certificate: JSON answers, the test controls and
// their faults (statuses, bodies, HTML, delays, stalls, padding, environment and clock), resets, a
// clean stop with a stalled request in flight, and 200 requests at once.
#include <gtest/gtest.h>

#include <httplib.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "service_harness.h"
#include "simservice/https_server.h"
#include "simservice/test_controls.h"

namespace kelo::sim::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The directory comes from a macro that the build has to define; it holds the CA certificate, the
// server certificate and the server's key.
const std::string certs = KELO_SIMSERVICE_TEST_CERTS;

class HttpsFront : public ::testing::Test {
protected:
    void SetUp() override { start(true); }

    // Passing no controls is what leaves the /__control paths out. The call replaces the server
    // object, so a test can stop the running server and start another over the same service, which
    // keeps its accounts. An ASSERT in here leaves this helper only, not the test that called it.
    void start(bool with_controls) {
        server = std::make_unique<HttpsServer>(service, with_controls ? &controls : nullptr);
        // Port 0 lets the system pick a free port, so tests do not collide on a fixed one; start()
        // returns the port it got. The last value switches the request lines on standard output.
        ServerOptions options{certs + "/server.pem", certs + "/server-key.pem", 0, 256, false};
        const auto bound = server->start(options);
        ASSERT_TRUE(bound) << bound.error();
        port = *bound;
    }

    // The server's certificate is checked against the test CA, so a request succeeds only if the
    // TLS setup holds together. The stall tests pass their own read timeout, in seconds.
    std::unique_ptr<httplib::SSLClient> client(int read_timeout_s = 10) const {
        auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
        c->set_ca_cert_path((certs + "/ca.pem").c_str());
        c->enable_server_certificate_verification(true);
        c->set_connection_timeout(5);
        c->set_read_timeout(read_timeout_s);
        return c;
    }

    // Each call makes a client of its own and so a new connection. The result owns its response
    // and can be read after that client is gone.
    httplib::Result get(const std::string& path, const std::string& token = {}) const {
        httplib::Headers headers;
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        return client()->Get(path.c_str(), headers);
    }

    httplib::Result post(const std::string& path, const nlohmann::json& body) const {
        return client()->Post(path.c_str(), body.dump(), "application/json");
    }

    // Parsing runs with exceptions off, so a body that is not JSON gives a discarded value instead
    // of throwing; a request without an answer is reported and gives null.
    nlohmann::json json_of(const httplib::Result& result) const {
        EXPECT_TRUE(result) << "no answer";
        return result ? nlohmann::json::parse(result->body, nullptr, false) : nlohmann::json();
    }

    // Registers a user through the real front, challenge and all; returns the session token.
    std::string register_over_https(const std::string& username) {
        // Requests through the front carry the /api/v2 prefix, while the faults set through the
        // controls name the same paths without it.
        const auto challenge = json_of(get("/api/v2/auth/challenge"));
        const auto registered = post("/api/v2/auth/register",
                                     {{"requestId", fresh_device_id()},
                                      {"username", username},
                                      {"password", "password-1"},
                                      {"deviceId", fresh_device_id()},
                                      {"challengeId", challenge["challengeId"]},
                                      {"answer", std::to_string(solve(challenge["question"].get<std::string>()))}});
        // The function returns a value, so this has to be an EXPECT; after a refusal the returned
        // token is empty if the answer has none.
        EXPECT_TRUE(registered && registered->status == 200);
        return json_of(registered).value("token", "");
    }

    void fault(const nlohmann::json& body) {
        const auto answer = post("/__control/fault", body);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
    }

    // The order matters: the service holds the clock, the controls hold the service, and the
    // server uses both. Members are destroyed in reverse, so the server goes first, while what it
    // uses still exists.
    SimClock clock;
    // A thousand hash iterations, against the million of the hashing test, keep registrations
    // quick here.
    SimService service{clock, ServiceOptions{1000}};
    TestControls controls{service};
    std::unique_ptr<HttpsServer> server;
    int port = 0;
};

TEST_F(HttpsFront, AnswersJsonUnderApiV2Only) {
    const auto health = get("/api/v2/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(json_of(health)["environment"], "SIMULATION");
    // "/api/v2x/health" shows that the prefix must end at a slash and is not just compared by its
    // first characters; "/api/v2" alone names no route either.
    for (const char* path : {"/health", "/api/v2x/health", "/api/v2", "/"}) {
        const auto answer = get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 404) << path;
        EXPECT_EQ(json_of(answer)["message"], "接口不存在。") << path;
    }
    const auto garbled = client()->Post("/api/v2/auth/login", "{not json", "application/json");
    ASSERT_TRUE(garbled);
    EXPECT_EQ(garbled->status, 400);
    EXPECT_EQ(json_of(garbled)["message"], "请求内容不是有效的 JSON。");
}

// What the HTTP library itself refuses is answered in the service's failure shape too.
TEST_F(HttpsFront, RefusesAnOversizedBodyOrAddressWithAJsonMessage) {
    // The requests are closures so that each is built and sent when its turn comes, and a failure
    // is reported under its own name.
    const struct {
        const char* what;
        std::function<httplib::Result()> send;
        int status;
        const char* message;
    } cases[] = {
        {"a body one byte over 1 MiB",
         [&] { return client()->Post("/api/v2/auth/login", std::string((1 << 20) + 1, ' '), "application/json"); },
         413, "请求内容超过 1 MiB。"},
        {"an address of 9000 bytes", [&] { return get("/api/v2/users/overview?q=" + std::string(9000, 'a')); }, 414,
         "请求地址过长。"},
    };
    for (const auto& c : cases) {
        const auto answer = c.send();
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->status, c.status) << c.what;
        EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json; charset=utf-8") << c.what;
        // The whole body is compared, so an answer that adds anything to the message fails.
        EXPECT_EQ(json_of(answer), nlohmann::json({{"message", c.message}})) << c.what;
    }
    // A body of exactly 1 MiB is read (and refused for what it holds, not for its size).
    const auto at_limit = client()->Post("/api/v2/auth/login", std::string(1 << 20, ' '), "application/json");
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->status, 400);
    EXPECT_EQ(json_of(at_limit)["message"], "请求内容不是有效的 JSON。");
}

TEST_F(HttpsFront, RefusesDeeplyNestedBodiesAndKeepsServing) {
    // The brackets come to 600,000 bytes, which stays under the 1 MiB limit, so the depth is
    // refused and not the size. A parser that calls itself for each level would need 300,000
    // nested calls for this text.
    const std::string deep = std::string(300'000, '[') + std::string(300'000, ']');
    // The bodies go to the service and to the controls alike. The last one is 65 unclosed braces,
    // one level past the limit and not valid JSON either; the depth message wins, so the depth is
    // checked before the syntax is complained about.
    const struct {
        const char* path;
        std::string body;
    } cases[] = {
        {"/api/v2/auth/login", R"({"requestId":"r-1","username":"a","password":"password-1","a":)" + deep + "}"},
        {"/api/v2/trading/pairs", R"({"requestId":"r-2","accountA":)" + deep + "}"},
        {"/__control/fault", R"({"path":"/health","body":)" + deep + "}"},
        {"/api/v2/auth/register", std::string(65, '{')},
    };
    for (const auto& c : cases) {
        const auto answer = client()->Post(c.path, c.body, "application/json");
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(answer->status, 400) << c.path;
        EXPECT_EQ(json_of(answer)["message"], "请求内容层级过深。") << c.path;
    }
    // Brackets inside texts are no nesting, and a body as deep as the limit is read.
    const std::string brackets(1000, '[');
    const auto in_text = post("/api/v2/auth/login", {{"requestId", brackets}, {"username", brackets}});
    ASSERT_TRUE(in_text);
    // Which refusal comes instead does not matter here; a thousand brackets inside a text just
    // must not be counted as levels.
    EXPECT_NE(json_of(in_text)["message"], "请求内容层级过深。");
    // The object is one level and the 63 arrays inside it make 64, the deepest body that is read.
    const auto at_limit =
        client()->Post("/api/v2/auth/login", R"({"a":)" + std::string(63, '[') + std::string(63, ']') + "}", "application/json");
    ASSERT_TRUE(at_limit);
    // The complaint about the missing request number can only come after the body was parsed, so
    // this shows that the nesting was accepted.
    EXPECT_EQ(json_of(at_limit)["message"], "变更请求缺少请求编号。");
    const auto health = get("/api/v2/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

// The client makes a fresh libcurl connection for every request. An answer held back by
// Nagle's algorithm until that client's delayed acknowledgement costs each one 40 ms or more.
TEST_F(HttpsFront, AnswersAFreshConnectionWithoutWaitingForTheClientsAcknowledgement) {
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/api/v2/health";
    const std::string ca = certs + "/ca.pem";
    std::vector<double> times_ms;
    // Seven requests give a median at index 3 of the sorted times, so up to three slow ones caused
    // by a busy machine do not fail the test.
    for (int i = 0; i < 7; ++i) {
        CURL* curl = curl_easy_init();
        ASSERT_NE(curl, nullptr);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
        // The plus turns the lambda into a plain function pointer, which curl_easy_setopt needs
        // because it takes variable arguments. Returning the full size tells curl that the bytes
        // were taken; any other number would abort the transfer.
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
        const auto began = steady_clock::now();
        const CURLcode result = curl_easy_perform(curl);
        times_ms.push_back(std::chrono::duration<double, std::milli>(steady_clock::now() - began).count());
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // The handle is released before the checks, since a failing ASSERT leaves the test at once
        // and would leak it.
        curl_easy_cleanup(curl);
        ASSERT_EQ(result, CURLE_OK);
        ASSERT_EQ(status, 200);
    }
    std::sort(times_ms.begin(), times_ms.end());
    // The bound lies below the 40 ms of a delayed acknowledgement, so a median that includes such
    // a wait fails, while an ordinary local TLS handshake has room.
    EXPECT_LT(times_ms[times_ms.size() / 2], 30.0);
}

TEST_F(HttpsFront, WritesOneLinePerRequestOnlyWhenAskedTo) {
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(get("/api/v2/health"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    // The switch is part of the start options, so a second server is needed to turn the lines on.
    server->stop();
    server = std::make_unique<HttpsServer>(service, nullptr);
    ServerOptions options{certs + "/server.pem", certs + "/server-key.pem", 0, 256, true};
    const auto bound = server->start(options);
    ASSERT_TRUE(bound) << bound.error();
    port = *bound;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(get("/api/v2/auth/challenge?x=1"));
    ASSERT_TRUE(post("/api/v2/auth/login", nlohmann::json::object()));
    // The line holds method and path without the query: "?x=1" is missing from the first. A
    // request that the service refuses, such as this login with an empty body, gets its line too.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "GET /api/v2/auth/challenge\nPOST /api/v2/auth/login\n");
}

TEST_F(HttpsFront, ControlsAreAbsentUnlessEnabled) {
    server->stop();
    start(false);
    for (const char* name : {"fault", "reset", "health", "clock"}) {
        // The body would be a valid fault, so the 404 comes from the path being absent and not
        // from what was sent.
        const auto answer = post(std::string("/__control/") + name, {{"path", "/health"}, {"status", 503}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 404) << name;
    }
    EXPECT_EQ(get("/api/v2/health")->status, 200);
}

TEST_F(HttpsFront, AFaultAnswersWithItsStatusBodyOrPageAndCanBeLimited) {
    // The four faults wait side by side on different paths. The first and the last have no "times"
    // and so stay until they are cleared; the second is good for one answer.
    fault({{"path", "/users/overview"}, {"status", 409}, {"body", {{"message", std::string(300, 'x')}}}});
    fault({{"path", "/health"}, {"status", 502}, {"html", true}, {"times", 1}});
    fault({{"path", "/auth/challenge"}, {"method", "POST"}, {"status", 500}});
    // An empty "text" is an answer of its own: status 200 with no body at all.
    fault({{"path", "/auth/me"}, {"status", 200}, {"text", ""}});

    const auto conflict = get("/api/v2/users/overview");
    EXPECT_EQ(conflict->status, 409);
    EXPECT_EQ(json_of(conflict)["message"], std::string(300, 'x'));

    const auto page = get("/api/v2/health");
    EXPECT_EQ(page->status, 502);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(page->body.starts_with("<!DOCTYPE html>"));
    EXPECT_EQ(get("/api/v2/health")->status, 200);  // used up after one answer

    EXPECT_EQ(get("/api/v2/auth/challenge")->status, 200);  // the fault is for POST only
    const auto empty = get("/api/v2/auth/me");
    EXPECT_EQ(empty->status, 200);
    EXPECT_TRUE(empty->body.empty());

    ASSERT_EQ(post("/__control/clear-faults", nlohmann::json::object())->status, 200);
    // With the faults cleared, the service's own answer is back, and it is 401 because no token is
    // sent.
    EXPECT_EQ(get("/api/v2/users/overview")->status, 401);

    // In turn: no path, a path without a leading slash, a status that is no HTTP status, an
    // unknown kind of stall and a negative delay.
    for (const nlohmann::json& bad : {nlohmann::json{{"status", 500}}, nlohmann::json{{"path", "x"}},
                                      nlohmann::json{{"path", "/health"}, {"status", 42}},
                                      nlohmann::json{{"path", "/health"}, {"stall", "forever"}},
                                      nlohmann::json{{"path", "/health"}, {"delayMs", -1}}})
        EXPECT_EQ(post("/__control/fault", bad)->status, 400) << bad.dump();
}

TEST_F(HttpsFront, AFaultAfterTheServiceLetsTheChangeHappenUnseen) {
    const std::string token = register_over_https("rita");
    // With afterService the request reaches the service first, and the fault then takes the place
    // of its answer. The client sees a 502 page although the order has been made.
    fault({{"path", "/payments/orders"}, {"method", "POST"}, {"status", 502}, {"html", true}, {"afterService", true}, {"times", 1}});
    httplib::Headers headers{{"Authorization", "Bearer " + token}};
    // The request number is fixed because the same order is sent a second time below.
    const nlohmann::json order{{"requestId", "lost-answer"}, {"amount", "10"}, {"purpose", "PREMIUM"}};
    const auto lost = client()->Post("/api/v2/payments/orders", headers, order.dump(), "application/json");
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->status, 502);
    const auto listed = json_of(get("/api/v2/payments/orders", token));
    // The client never saw an order number, so the list is the way to learn that the order exists.
    ASSERT_EQ(listed["total"], 1);
    // Repeating the same number now shows the order that was made.
    const auto repeated = client()->Post("/api/v2/payments/orders", headers, order.dump(), "application/json");
    EXPECT_EQ(repeated->status, 200);
    // The same id means that the repeat made no second order.
    EXPECT_EQ(json_of(repeated)["id"], listed["items"][0]["id"]);
}

TEST_F(HttpsFront, APaddedAnswerIsTheSameJsonAtTheGivenSize) {
    // Alone the padding enlarges the service's own answer; with a body, the fault's; an answer
    // already larger stays as it is.
    fault({{"path", "/health"}, {"padToBytes", 3'000'000}, {"times", 1}});
    fault({{"path", "/auth/challenge"}, {"status", 503}, {"body", {{"message", "down"}}}, {"padToBytes", 4096}});
    // The body is 25 bytes and the asked size is 2, so it is neither padded nor cut.
    fault({{"path", "/auth/me"}, {"status", 200}, {"body", {{"message", "long enough"}}}, {"padToBytes", 2}});
    const struct {
        const char* path;
        int status;
        std::size_t size;
        const char* field;
        const char* value;
    } cases[] = {
        {"/api/v2/health", 200, 3'000'000, "status", "UP"},
        {"/api/v2/auth/challenge", 503, 4096, "message", "down"},
        {"/api/v2/auth/me", 200, std::string(R"({"message":"long enough"})").size(), "message", "long enough"},
    };
    for (const auto& c : cases) {
        const auto answer = get(c.path);
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(answer->status, c.status) << c.path;
        EXPECT_EQ(answer->body.size(), c.size) << c.path;
        // Reading a field out of the padded answer shows that the padding left it valid JSON with
        // its content unchanged.
        EXPECT_EQ(json_of(answer)[c.field], c.value) << c.path;
    }
    EXPECT_LT(get("/api/v2/health")->body.size(), 1000u);  // used up after one answer
    // Sizes from 1 byte to 8 MiB are the range tested here: 0 and 8,388,609 lie just outside it,
    // and a text is no size.
    for (const nlohmann::json& bad : {nlohmann::json{{"path", "/health"}, {"padToBytes", 0}},
                                      nlohmann::json{{"path", "/health"}, {"padToBytes", 8 * 1024 * 1024 + 1}},
                                      nlohmann::json{{"path", "/health"}, {"padToBytes", "big"}}})
        EXPECT_EQ(post("/__control/fault", bad)->status, 400) << bad.dump();
}

TEST_F(HttpsFront, ADelayHoldsTheRealAnswerBack) {
    fault({{"path", "/health"}, {"delayMs", 400}});
    const auto began = steady_clock::now();
    const auto health = get("/api/v2/health");
    // Only the lower bound is checked, since a busy machine may add time of its own. The delay
    // does not replace the answer, which is still the service's.
    EXPECT_GE(steady_clock::now() - began, milliseconds(400));
    EXPECT_EQ(json_of(health)["status"], "UP");
}

TEST_F(HttpsFront, StallsLeaveTheClientWithoutACompleteAnswer) {
    // One stall holds back the body and the other the whole answer. To the client both look the
    // same: no result.
    fault({{"path", "/users/overview"}, {"stall", "body"}, {"status", 200}, {"body", {{"message", "late"}}}, {"stallMs", 3000}});
    fault({{"path", "/auth/me"}, {"stall", "answer"}, {"stallMs", 3000}});
    for (const char* path : {"/api/v2/users/overview", "/api/v2/auth/me"}) {
        const auto began = steady_clock::now();
        // The client gives up after one second, while the stall lasts three. Ending within 2.5
        // seconds shows that its own read timeout ended the request, not the end of the stall.
        const auto answer = client(1)->Get(path);
        EXPECT_FALSE(answer) << path;
        EXPECT_LT(steady_clock::now() - began, milliseconds(2500)) << path;
    }
}

TEST_F(HttpsFront, StoppingEndsAStalledRequestPromptly) {
    // The stall of five minutes and the client's timeout of 30 seconds both lie far beyond the
    // five seconds allowed for stopping, so neither can end the wait in time by itself.
    fault({{"path", "/auth/me"}, {"stall", "answer"}, {"stallMs", 300000}});
    std::thread stalled([&] { client(30)->Get("/api/v2/auth/me"); });
    // Gives the request time to reach the server and stall there; stopping earlier could find
    // nothing in flight.
    std::this_thread::sleep_for(milliseconds(300));
    const auto began = steady_clock::now();
    server->stop();
    EXPECT_LT(steady_clock::now() - began, std::chrono::seconds(5));
    // Joined after the EXPECT, which does not leave the test on failure; destroying a thread that
    // is still joinable would end the program.
    stalled.join();
}

TEST_F(HttpsFront, StartsAgainOnTheSamePortRightAfterStopping) {
    // A client that keeps its connection open makes the server close it on stopping, which
    // leaves the server's side of the port in TIME_WAIT.
    auto kept = client();
    kept->set_keep_alive(true);
    ASSERT_TRUE(kept->Get("/api/v2/health"));
    const int used = port;
    // `kept` is still connected at this point, so the server is the side that closes first.
    server->stop();
    server = std::make_unique<HttpsServer>(service, &controls);
    // The old port is asked for by number. With 0 the system could pick another one, and the test
    // would pass without binding the old port again.
    const auto again = server->start(ServerOptions{certs + "/server.pem", certs + "/server-key.pem", used, 16});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, used);
    EXPECT_EQ(get("/api/v2/health")->status, 200);
}

TEST_F(HttpsFront, StartsOnAPortThatAServerWithOtherSocketOptionsJustLeft) {
    // A server with the HTTP library's own socket options, closing a kept connection as it
    // stops, leaves TIME_WAIT sockets on its port that were made with those options.
    httplib::Server earlier;
    // A short keep-alive time limits how long the earlier server waits on the idle connection when
    // it is stopped, and so how long the join below takes.
    earlier.set_keep_alive_timeout(1);
    earlier.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    const int used = earlier.bind_to_any_port("127.0.0.1");
    // bind_to_any_port gives a negative number when it fails, so this is checked before a thread
    // starts to listen.
    ASSERT_GT(used, 0);
    // Listening blocks until stop() is called, so it needs a thread of its own; the loop below
    // waits until the server is really running before a client connects.
    std::thread listening([&] { earlier.listen_after_bind(); });
    while (!earlier.is_running()) std::this_thread::sleep_for(milliseconds(1));
    httplib::Client kept("127.0.0.1", used);
    kept.set_keep_alive(true);
    ASSERT_TRUE(kept.Get("/"));
    earlier.stop();
    // After the join the earlier server has stopped listening, so what remains on the port is its
    // closed connections.
    listening.join();

    HttpsServer next(service, nullptr);
    const auto bound = next.start(ServerOptions{certs + "/server.pem", certs + "/server-key.pem", used, 4});
    ASSERT_TRUE(bound) << bound.error();
    next.stop();
}

TEST_F(HttpsFront, RefusesAPortAnotherServerListensOn) {
    // The second server has a clock and a service of its own, so the port is the one thing it
    // shares with the fixture's server, which is still running.
    SimClock other_clock;
    SimService other_service(other_clock);
    HttpsServer second(other_service, nullptr);
    const auto taken = second.start(ServerOptions{certs + "/server.pem", certs + "/server-key.pem", port, 4});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "port " + std::to_string(port) + " on 127.0.0.1 is not available");
}

TEST_F(HttpsFront, TheEnvironmentRecordCanBeReplacedAndRestored) {
    // Each value other than status and version differs from the simulation's, so the comparison
    // below cannot pass on the service's own record.
    const nlohmann::json live{{"status", "UP"},      {"version", "2.0.0"},      {"environment", "PRODUCTION"},
                              {"realFunds", true},   {"liveTrading", true},     {"payoutLimit", "1000.000000"}};
    ASSERT_EQ(post("/__control/health", {{"record", live}})->status, 200);
    // The given record is answered as it stands, without a serverTime being added; a null record
    // brings the service's own back.
    EXPECT_EQ(json_of(get("/api/v2/health")), live);
    ASSERT_EQ(post("/__control/health", {{"record", nullptr}})->status, 200);
    EXPECT_EQ(json_of(get("/api/v2/health"))["environment"], "SIMULATION");
}

TEST_F(HttpsFront, TheClockMovesForwardAndResetForgetsEverything) {
    const std::string token = register_over_https("quinn");
    EXPECT_EQ(get("/api/v2/auth/me", token)->status, 200);

    const auto before = parse_iso(json_of(get("/api/v2/health"))["serverTime"]);
    const auto moved = post("/__control/clock", {{"advanceSeconds", 86400}});
    ASSERT_EQ(moved->status, 200);
    const auto after = parse_iso(json_of(get("/api/v2/health"))["serverTime"]);
    // The comparison is "at least" because some time may also pass between the two readings.
    EXPECT_GE(after - before, std::chrono::hours(24));
    // The clock cannot be moved back; a negative step is refused.
    EXPECT_EQ(post("/__control/clock", {{"advanceSeconds", -5}})->status, 400);
    EXPECT_EQ(post("/__control/market", {{"outcome", "STOP_LOSS"}})->status, 200);
    EXPECT_EQ(post("/__control/market", {{"outcome", "MOON"}})->status, 400);
    EXPECT_EQ(post("/__control/insurance", {{"paused", true}})->status, 200);
    EXPECT_EQ(post("/__control/insurance", {{"paused", "yes"}})->status, 400);
    EXPECT_EQ(post("/__control/shareholder", {{"username", "quinn"}, {"shareholder", true}})->status, 200);
    EXPECT_EQ(json_of(get("/api/v2/team/overview", token))["shareholder"], true);
    // Besides true and false, null is accepted and takes the mark off again, as the next reading
    // shows. An unknown user answers 404, a value of the wrong type 400.
    EXPECT_EQ(post("/__control/shareholder", {{"username", "quinn"}, {"shareholder", nullptr}})->status, 200);
    EXPECT_EQ(json_of(get("/api/v2/team/overview", token))["shareholder"], false);
    EXPECT_EQ(post("/__control/shareholder", {{"username", "nobody"}, {"shareholder", true}})->status, 404);
    EXPECT_EQ(post("/__control/shareholder", {{"username", "quinn"}, {"shareholder", "yes"}})->status, 400);

    ASSERT_EQ(post("/__control/reset", nlohmann::json::object())->status, 200);
    // The account is forgotten with its sessions, so the token that worked above is now unknown.
    EXPECT_EQ(get("/api/v2/auth/me", token)->status, 401);
    const auto reset_time = parse_iso(json_of(get("/api/v2/health"))["serverTime"]);
    // The reset also takes back the day the clock was moved: the time must lie at least 23 hours
    // before the earlier reading, which leaves an hour for the test itself.
    EXPECT_LT(reset_time, after - std::chrono::hours(23));
}

TEST_F(HttpsFront, TwoHundredConcurrentRequestsAllSucceed) {
    const std::string token = register_over_https("loaded");

    constexpr int requests = 200;
    std::atomic<int> succeeded{0};
    // The threads spin on this flag until the last one has been created. Otherwise the first
    // requests would be finished before the last were sent, and they would not overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < requests; ++i) {
        // `i` is captured by value; by reference, a thread could read it after the loop had moved
        // on.
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            // Even numbers read the workspace and odd ones the overview, 100 each, all with the
            // same token.
            const std::string path = i % 2 ? "/api/v2/users/overview" : "/api/v2/trading/workspace";
            const auto answer = get(path, token);
            // A success needs an answer, status 200 and a body that parses as an object, so a cut
            // or mixed-up answer is not counted. The threads only count; the checks run after the
            // join.
            if (answer && answer->status == 200 && nlohmann::json::parse(answer->body, nullptr, false).is_object())
                ++succeeded;
        });
    }
    // Started before the flag is set, so the 20 seconds cover the whole burst but not the creation
    // of the threads.
    const auto began = steady_clock::now();
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(succeeded.load(), requests);
    EXPECT_LT(steady_clock::now() - began, std::chrono::seconds(20));
}

}  // namespace
}  // namespace kelo::sim::testing
