// Whether a certificate's alternative names name the host: exact and wildcard DNS names, IP
// addresses in both families, and the names that must never match.
#include "gateway/certificate_host.h"

#include <gtest/gtest.h>

namespace kelo::gateway {
namespace {

using namespace std::string_literals;

// The s suffix keeps the zero bytes; read as a plain C string, this would end after the first
// byte.
const std::string loopback_v4 = "\x7f\x00\x00\x01"s;
// Fifteen zero bytes and a one make the 16 bytes of ::1.
const std::string loopback_v6 = std::string(15, '\0') + "\x01";

// The name becomes part of the test's name, so it must be unique and consist of letters, digits
// and underscores. The expected answer applies to the host against both lists together.
struct HostCase {
    const char* name;
    std::vector<std::string> dns_names;
    std::vector<std::string> ip_addresses;
    std::string host;
    bool matches;
};

// googletest finds this by argument-dependent lookup; without it a failing row would be printed as
// raw bytes.
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class MatchesHosts : public ::testing::TestWithParam<HostCase> {};

TEST_P(MatchesHosts, AsTheRulesSay) {
    CertificateFacts certificate;
    certificate.dns_names = GetParam().dns_names;
    certificate.ip_addresses = GetParam().ip_addresses;
    EXPECT_EQ(certificate_names_host(certificate, GetParam().host), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Names, MatchesHosts,
    ::testing::Values(
        HostCase{"exact_name", {"other.example", "service.example.com"}, {}, "service.example.com", true},
        HostCase{"name_in_another_case", {"Service.Example.COM"}, {}, "service.example.com", true},
        HostCase{"one_final_dot_on_either_side", {"service.example.com."}, {}, "service.example.com", true},
        HostCase{"host_with_a_final_dot", {"service.example.com"}, {}, "service.example.com.", true},
        HostCase{"another_name", {"service.example.org"}, {}, "service.example.com", false},
        HostCase{"name_as_prefix_only", {"service.example"}, {}, "service.example.com", false},
        HostCase{"no_names_at_all", {}, {}, "service.example.com", false},
        HostCase{"wildcard_for_one_label", {"*.example.com"}, {}, "service.example.com", true},
        HostCase{"wildcard_never_for_two_labels", {"*.example.com"}, {}, "a.service.example.com", false},
        HostCase{"wildcard_never_for_the_bare_domain", {"*.example.com"}, {}, "example.com", false},
        HostCase{"wildcard_never_over_a_public_suffix", {"*.com"}, {}, "example.com", false},
        HostCase{"wildcard_never_inside_a_label", {"s*.example.com"}, {}, "service.example.com", false},
        HostCase{"wildcard_never_alone", {"*"}, {}, "localhost", false},
        HostCase{"wildcard_never_in_a_later_label", {"service.*.com"}, {}, "service.example.com", false},
        HostCase{"name_with_a_nul_byte", {"localhost\0.attacker.example"s}, {}, "localhost", false},
        HostCase{"empty_labels_never_match", {"service..example.com"}, {}, "service..example.com", false},
        HostCase{"ipv4_address", {"localhost"}, {loopback_v4}, "127.0.0.1", true},
        HostCase{"ipv4_address_written_as_a_dns_name", {"127.0.0.1"}, {}, "127.0.0.1", false},
        HostCase{"wildcard_never_for_an_ip_address", {"*.0.0.1"}, {}, "127.0.0.1", false},
        HostCase{"another_ipv4_address", {}, {"\x0a\x01\x02\x03"s}, "127.0.0.1", false},
        HostCase{"ipv6_address", {}, {loopback_v4, loopback_v6}, "::1", true},
        HostCase{"ipv6_address_written_in_full", {}, {loopback_v6}, "0:0:0:0:0:0:0:1", true},
        HostCase{"ipv4_mapped_ipv6_is_not_the_ipv4_address", {}, {loopback_v4}, "::ffff:127.0.0.1", false},
        HostCase{"ip_address_never_matches_a_name", {}, {loopback_v4}, "localhost", false}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

struct AddressCase {
    const char* text;
    std::optional<std::string> bytes;
};

class ReadsIpAddresses : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ReadsIpAddresses, InBothFamilies) { EXPECT_EQ(ip_address_bytes(GetParam().text), GetParam().bytes) << GetParam().text; }

// A result has 4 or 16 bytes, highest first. "::" fills up what is missing: in fe80::1:2 the 2
// bytes before it and the 4 after it leave 10 zero bytes, while after seven groups it stands for a
// single group. Refused are, among others, a leading zero, a number above 255, a trailing space, a
// second "::" and a group of five digits.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ReadsIpAddresses,
    ::testing::Values(AddressCase{"127.0.0.1", loopback_v4}, AddressCase{"255.255.255.255", "\xff\xff\xff\xff"s},
                      AddressCase{"0.0.0.0", std::string(4, '\0')}, AddressCase{"::1", loopback_v6},
                      AddressCase{"::", std::string(16, '\0')},
                      AddressCase{"1:2:3:4:5:6:7:8", "\0\x01\0\x02\0\x03\0\x04\0\x05\0\x06\0\x07\0\x08"s},
                      AddressCase{"fe80::1:2", "\xfe\x80"s + std::string(10, '\0') + "\0\x01\0\x02"s},
                      AddressCase{"1:2:3:4:5:6:7::", "\0\x01\0\x02\0\x03\0\x04\0\x05\0\x06\0\x07\0\0"s},
                      AddressCase{"::ffff:1.2.3.4", std::string(10, '\0') + "\xff\xff\x01\x02\x03\x04"s},
                      AddressCase{"1.2.3", std::nullopt}, AddressCase{"1.2.3.4.5", std::nullopt},
                      AddressCase{"01.2.3.4", std::nullopt}, AddressCase{"256.0.0.1", std::nullopt},
                      AddressCase{"1.2.3.-4", std::nullopt}, AddressCase{"1.2.3.4 ", std::nullopt},
                      AddressCase{"1::2::3", std::nullopt}, AddressCase{"1:2:3:4:5:6:7:8:9", std::nullopt},
                      AddressCase{"1:2:3:4:5:6:7", std::nullopt}, AddressCase{"12345::", std::nullopt},
                      AddressCase{":1::", std::nullopt}, AddressCase{"1.2.3.4::", std::nullopt},
                      AddressCase{"localhost", std::nullopt}, AddressCase{"", std::nullopt}));

}  // namespace
}  // namespace kelo::gateway
