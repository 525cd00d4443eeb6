// The service's host policy as a table of cases, without a network: which
// address, reached by which name, each set of patterns allows, and the
// patterns it refuses to start with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/HostPolicy.h"

namespace tolvane::cli {
namespace {

// Two tests build a HostPolicy through Make and compare its answers with fixed expectations. The
// first walks a table: each row makes its own policy, gives it this machine's address and port,
// and only then asks Refusal about one host, address and port, so nothing carries over between
// rows. The second asks NameRefusal with a name alone, then checks that Make fails on malformed
// patterns.
struct Case {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  bool allow_private;
  std::string host;     // as the page asked for it
  std::string address;  // what it resolved to
  int port;
  std::string refusal;  // a part of the reason; empty: allowed
};

TEST(HostPolicy, DecidesEachAddressByItsRangeAndTheOperatorsPatterns) {
  const std::vector<Case> cases = {
      // The defaults.
      {{}, {}, false, "example.org", "93.184.216.34", 80, ""},
      {{}, {}, false, "127.0.0.1", "127.0.0.1", 80, "127.0.0.1 is a loopback address"},
      {{}, {}, false, "127.255.0.9", "127.255.0.9", 80, "loopback"},
      {{}, {}, false, "localhost", "::1", 80, "localhost (::1) is a loopback address"},
      {{}, {}, false, "::ffff:127.0.0.1", "::ffff:127.0.0.1", 80, "loopback"},
      {{}, {}, false, "0.0.0.0", "0.0.0.0", 80, "reaches this machine"},
      {{}, {}, false, "::", "::", 80, "reaches this machine"},
      {{}, {}, false, "169.254.169.254", "169.254.169.254", 80, "link-local"},
      {{}, {}, false, "fe80::1", "fe80::1", 80, "link-local"},
      {{}, {}, false, "rebind.example", "10.0.0.1", 80, "rebind.example (10.0.0.1) is a private"},
      {{}, {}, false, "172.31.255.255", "172.31.255.255", 80, "private"},
      {{}, {}, false, "172.32.0.1", "172.32.0.1", 80, ""},
      {{}, {}, false, "192.168.1.1", "192.168.1.1", 80, "private"},
      {{}, {}, false, "100.100.100.200", "100.100.100.200", 80, "private"},
      {{}, {}, false, "fd12::1", "fd12::1", 80, "private"},
      {{}, {}, false, "2001:db8::1", "2001:db8::1", 80, ""},
      // This machine's own public address, and the service's own port.
      {{}, {}, false, "203.0.113.7", "203.0.113.7", 80, "an address of this machine"},
      {{"127.0.0.1"}, {}, false, "127.0.0.1", "127.0.0.1", 8321, "this service itself"},
      {{"127.0.0.1"}, {}, false, "127.0.0.1", "127.0.0.1", 8322, ""},
      {{"203.0.113.7"}, {}, false, "203.0.113.7", "203.0.113.7", 8321, "this service itself"},
      {{}, {}, false, "198.51.100.1", "198.51.100.1", 8321, ""},
      // Opened by the operator: an address, a range, a name, names below one.
      {{"169.254.169.254"}, {}, false, "169.254.169.254", "169.254.169.254", 80, ""},
      {{"10.0.0.0/8"}, {}, false, "10.200.0.1", "10.200.0.1", 80, ""},
      {{"10.0.0.0/16"}, {}, false, "10.1.0.1", "10.1.0.1", 80, "private"},
      {{"intranet.example"}, {}, false, "Intranet.Example.", "10.0.0.5", 80, ""},
      {{"*.corp.example"}, {}, false, "wiki.corp.example", "10.0.0.6", 80, ""},
      {{"*.corp.example"}, {}, false, "corp.example", "10.0.0.6", 80, "private"},
      {{"*.corp.example"}, {}, false, "evilcorp.example", "10.0.0.6", 80, "private"},
      {{"[::1]"}, {}, false, "localhost", "::1", 80, ""},
      {{}, {}, true, "10.1.2.3", "10.1.2.3", 80, ""},
      {{}, {}, true, "127.0.0.1", "127.0.0.1", 80, "loopback"},
      {{}, {}, true, "169.254.169.254", "169.254.169.254", 80, "link-local"},
      // Narrowed: a denial wins over any allowance.
      {{}, {"example.org"}, false, "example.org", "93.184.216.34", 443, "--deny-host example.org"},
      {{}, {"93.184.216.0/24"}, false, "example.org", "93.184.216.34", 443, "--deny-host"},
      {{"10.0.0.0/8"}, {"10.9.0.0/16"}, false, "10.9.1.1", "10.9.1.1", 80, "--deny-host"},
      {{}, {"*.ads.example"}, false, "x.ads.example", "198.51.100.2", 80, "--deny-host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + c.address + ":" + std::to_string(c.port));
    auto policy = HostPolicy::Make(c.allow, c.deny, c.allow_private);
    ASSERT_TRUE(policy.ok()) << policy.error().Describe();
    policy.value().set_own_addresses({*IpAddress::Parse("203.0.113.7")});
    policy.value().set_own_port(8321);
    const auto address = IpAddress::Parse(c.address);
    // Must stop the test here, since the next line dereferences the optional; a mistyped address
    // in the table ends up here.
    ASSERT_TRUE(address.has_value());
    const auto refusal = policy.value().Refusal(c.host, *address, c.port);
    // Allowed rows need their own branch: find() locates an empty text in any string, so the check
    // below would accept every refusal.
    if (c.refusal.empty()) {
      EXPECT_FALSE(refusal.has_value()) << *refusal;
    } else {
      ASSERT_TRUE(refusal.has_value());
      EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
    }
  }
}

TEST(HostPolicy, NamesAreDeniedBeforeTheyAreResolvedAndBadPatternsAreUsageErrors) {
  auto policy = HostPolicy::Make({}, {"*.tracker.example", "metadata.internal"}, false);
  ASSERT_TRUE(policy.ok());
  // The wildcard needs a label in front: a.tracker.example is denied, tracker.example itself is
  // not.
  EXPECT_TRUE(policy.value().NameRefusal("a.tracker.example").has_value());
  EXPECT_TRUE(policy.value().NameRefusal("METADATA.internal.").has_value());
  EXPECT_FALSE(policy.value().NameRefusal("tracker.example").has_value());
  EXPECT_FALSE(policy.value().NameRefusal("example.org").has_value());
  // The prefix lengths are one past the limit: 32 bits for IPv4, 128 for IPv6.
  for (const std::string bad :
       {"", "10.0.0.0/33", "::1/129", "a b", "*.", "http://x/", "1.2.3.4/x"}) {
    SCOPED_TRACE(bad);
    auto made = HostPolicy::Make({bad}, {}, false);
    ASSERT_FALSE(made.ok());
    // The bad pattern went in as the allow list, so the message has to name that option.
    EXPECT_NE(made.error().Describe().find("--allow-host"), std::string::npos);
  }
}

}  // namespace
}  // namespace tolvane::cli
