// The environment gate: the six-member test on the health record, and the probe that asks
// the service for it with none of the gateway's headers.
#include "gateway/service_environment.h"

#include "tests/gateway/gateway_fixture.h"

namespace kelo::test {
namespace {

using gateway::confirm_service_environment;
using gateway::HttpsClient;
using gateway::is_simulation_environment;
using nlohmann::json;

// Starts from a fresh record on each call, so cases never influence one another. The json index
// operator overwrites a member that exists and adds one that does not: with("payoutLimit", 0)
// changes the type of a value, while with("region", "cn") adds a member if the record lacks it.
json with(const char* member, json value) {
    json record = simulation_health();
    record[member] = std::move(value);
    return record;
}

// Erasing a key that the object lacks does nothing, so a misspelt member leaves the record
// acceptable and the refusal check for it fails visibly instead of passing by accident.
json without(const char* member) {
    json record = simulation_health();
    record.erase(member);
    return record;
}

TEST(IsSimulationEnvironment, HoldsOnlyForTheSixExactMembers) {
    EXPECT_TRUE(is_simulation_environment(simulation_health()));
    EXPECT_TRUE(is_simulation_environment(with("region", "cn")));

    // Members are compared as exact values, not by meaning. The texts "0", "0.00" and "0.0000000"
    // all equal zero and are still refused, as are the number 0 for a boolean and the text
    // "false". A member that is null counts no more than one that is absent. The last three
    // entries are not objects at all, and the gate must answer false for them rather than throw.
    const json refused[] = {
        with("payoutLimit", "0"),       with("payoutLimit", 0),          with("payoutLimit", "0.00"),
        with("payoutLimit", "0.0000000"), with("realFunds", "false"),    with("realFunds", true),
        with("realFunds", 0),           with("liveTrading", nullptr),    without("liveTrading"),
        without("status"),              with("status", "up"),            with("status", "DOWN"),
        with("version", "2.0.1"),       with("version", "2.0"),          with("version", "2.0.0-beta"),
        with("version", " 2.0.0"),      with("environment", "simulation"), with("environment", "LIVE"),
        without("environment"),         without("version"),              without("payoutLimit"),
        without("realFunds"),           json::array(),                   json(nullptr),
        json("UP"),
    };
    // The entries carry no names, so the dumped record is what identifies the failing one.
    for (const json& record : refused) {
        EXPECT_FALSE(is_simulation_environment(record)) << record.dump();
    }
}

class ConfirmServiceEnvironmentTest : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so the tests may use the peer
    // without checking it again.
    void SetUp() override { ASSERT_NE(peer, nullptr); }

    // Makes a new client for each call, trusting the test CA. The check is an EXPECT because the
    // fatal ASSERT forms return void and cannot stand in a function that returns a value.
    std::expected<void, std::string> confirm() {
        auto client = HttpsClient::create(core::ServiceSettings{peer->base_url(), shared_test_ca().certificate_pem()});
        EXPECT_TRUE(client.has_value());
        return confirm_service_environment(*client, peer->base_url());
    }

    std::unique_ptr<HttpsPeer> peer = start_test_peer();
};

TEST_F(ConfirmServiceEnvironmentTest, AcceptsASimulationServiceAndSendsNoneOfOurHeaders) {
    peer->on("/health", PeerReply::json(200, simulation_health()));
    EXPECT_TRUE(confirm().has_value());
    auto received = peer->received("/health");
    // One probe means one request. The count is also what makes the index below valid.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].body, "");
    ASSERT_EQ(received[0].headers.size(), 1u);
    EXPECT_EQ(received[0].headers[0].first, "host");
}

TEST_F(ConfirmServiceEnvironmentTest, RefusesEachAnswerWithItsOwnText) {
    // The body holds 10 bytes while the reply announces 500, so the client sees status 200 and
    // then a body that ends early.
    PeerReply cut = PeerReply::text(200, "{\"status\":");
    cut.content_length = 500;
    // A complete JSON record that fails the gate, or one that comes with a status other than 200,
    // gives the first text; a body that cannot be read as whole JSON gives the second. The 503 and
    // 302 replies carry a valid record, which shows that the record alone is not enough.
    const struct {
        const char* name;
        PeerReply reply;
        const char* error;
    } cases[] = {
        {"another environment", PeerReply::json(200, with("environment", "LIVE")), "服务环境未确认，已停止请求。"},
        {"a refusing status with a valid record", PeerReply::json(503, simulation_health()),
         "服务环境未确认，已停止请求。"},
        {"a redirect", PeerReply::redirect(302, "/elsewhere", simulation_health()), "服务环境未确认，已停止请求。"},
        {"an HTML page", PeerReply::html(200), "模拟环境未确认。"},
        {"an empty body", PeerReply::text(200, ""), "模拟环境未确认。"},
        {"a body that is not UTF-8", PeerReply::text(200, "{\"status\":\"\xFF\"}"), "模拟环境未确认。"},
        {"a cut body", cut, "模拟环境未确认。"},
    };
    for (const auto& c : cases) {
        // Every round sets the same path again and relies on the newest reply being the one
        // served.
        peer->on("/health", c.reply);
        auto result = confirm();
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
}

// This needs no peer, so it uses no fixture; the suite has its own name because TEST and TEST_F
// may not share one. The expected text differs from both texts for an answer that was refused.
TEST(ConfirmServiceEnvironment, CallsAnUnreachableServiceUnavailable) {
    const std::string base = "https://127.0.0.1:1/api/v2";
    auto client = HttpsClient::create(core::ServiceSettings{base, shared_test_ca().certificate_pem()});
    ASSERT_TRUE(client.has_value());
    auto result = confirm_service_environment(*client, base);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "模拟服务不可用。");
}

}  // namespace
}  // namespace kelo::test
