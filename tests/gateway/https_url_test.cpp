// Splitting the service's URLs for a transport: host, port and the request target as sent,
// and the URLs that cannot be sent as they are.
#include "gateway/https_url.h"

#include <gtest/gtest.h>

namespace kelo::gateway {
namespace {

struct SplitCase {
    const char* url;
    const char* host;
    std::uint16_t port;
    const char* target;
};

class SplitsHttpsUrls : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitsHttpsUrls, IntoHostPortAndTarget) {
    const auto parts = split_https_url(GetParam().url);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->host, GetParam().host);
    EXPECT_EQ(parts->port, GetParam().port);
    EXPECT_EQ(parts->request_target, GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, SplitsHttpsUrls,
    ::testing::Values(SplitCase{"https://127.0.0.1:18443/api/v2/health", "127.0.0.1", 18443, "/api/v2/health"},
                      SplitCase{"HTTPS://Service.Example.COM/api/v2/x", "service.example.com", 443, "/api/v2/x"},
                      SplitCase{"https://[::1]:8443/a?b=1", "::1", 8443, "/a?b=1"},
                      SplitCase{"https://h", "h", 443, "/"},
                      SplitCase{"https://h?x=1", "h", 443, "/?x=1"},
                      SplitCase{"https://h:65535/a", "h", 65535, "/a"},
                      // Printable ASCII goes as it is, escapes included; only what a URI cannot
                      // hold at all is escaped.
                      SplitCase{"https://h/a?q=%41\"<>^`{|}", "h", 443, "/a?q=%41\"<>^`{|}"},
                      SplitCase{"https://h/a?q=\xe4\xb8\xad\xff", "h", 443, "/a?q=%E4%B8%AD%FF"}));

class RefusesUnsendableUrls : public ::testing::TestWithParam<const char*> {};

TEST_P(RefusesUnsendableUrls, AsAWhole) { EXPECT_FALSE(split_https_url(GetParam()).has_value()) << GetParam(); }

INSTANTIATE_TEST_SUITE_P(Urls, RefusesUnsendableUrls,
                         ::testing::Values("http://h/a", "https:/h/a", "https://", "https://:443/a", "https://u@h/a",
                                           "https://u:p@h/a", "https://h:0/a", "https://h:65536/a", "https://h:12a/a",
                                           "https://h:/a", "https://h/a b", "https://h/a?q=a b", "https://h/a\tb",
                                           "https://h/a#b", "https://h/a\x7f", "https://h/a\nb", "https://[::1/a",
                                           "https://[::1]x/a", "https://[g::1]/a", "https://h\xc3\xa9/a",
                                           "https://h%41/a"));

}  // namespace
}  // namespace kelo::gateway
