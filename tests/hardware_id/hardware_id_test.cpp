/*
 * Tests get_hardware_id, which runs two wmic queries through a ProcessRunner and takes the first
 * qualifying line of each trimmed output. It joins the UUID and the MAC with ":" and returns
 * hash_text of that text, 16 lowercase hex digits. With no qualifying UUID the result is nullopt,
 * and a missing MAC leaves the text ending in ":". FakeRunner supplies canned output and records
 * each call. Off Windows, LinuxWmicRunner builds the same output from files under a root
 * directory, which SysTree fills in a temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "src/hardware_id/hardware_id.h"

using namespace qv::hardware_id;
namespace fs = std::filesystem;

namespace {

// FakeRunner answers only these exact argument lists, so any change to the arguments
// get_hardware_id uses shows up as a failed query.
const std::vector<std::string> kUuidArgs = {"csproduct", "get", "uuid"};
const std::vector<std::string> kMacArgs = {"nic", "where", "NetEnabled='TRUE'", "get", "MACAddress"};

// Answers the two queries with canned output (nullopt: the program cannot be started) and
// records every call.
class FakeRunner : public ProcessRunner {
 public:
  FakeRunner(std::optional<std::string> uuid_out, std::optional<std::string> mac_out)
      : uuid_(std::move(uuid_out)), mac_(std::move(mac_out)) {}
  // Another program or other arguments get nullopt, the same as a program that cannot be started.
  std::optional<std::string> run(const std::string& program, const std::vector<std::string>& args) override {
    calls.push_back({program, args});
    if (program != "wmic") return std::nullopt;
    if (args == kUuidArgs) return uuid_;
    if (args == kMacArgs) return mac_;
    return std::nullopt;
  }
  // Each call as program and arguments, in order; LineRules checks that both queries run every
  // time.
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;

 private:
  std::optional<std::string> uuid_, mac_;
};

const std::string kUuid = "4C4C4544-0042-3510-8052-B4C04F384D32";  // 36 bytes
const std::string kMac = "00:1A:2B:3C:4D:5E";                     // 17 bytes

}  // namespace

TEST(HardwareId, WorkedExampleAndFormat) {
  // The expected value is the one siphash_test fixes for siphash13_64(0, 0, "abc" followed by
  // 0xff), written as 16 lowercase hex digits; even empty text gives all 16.
  EXPECT_EQ(hash_text("abc"), "ef09e0f4895a251d");
  const std::string texts[] = {"", ":", kUuid + ":" + kMac, "\xEF\xBF\xBD"};
  for (const auto& t : texts) {
    std::string h = hash_text(t);
    ASSERT_EQ(h.size(), 16u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
  }
  EXPECT_NE(hash_text("abc"), hash_text("abd"));
}

TEST(HardwareId, SmallHashesKeepLeadingZeros) {
  // About one text in sixteen hashes below 2^60; look for one within a bounded search.
  std::string found;
  for (int i = 0; i < 2000 && found.empty(); ++i) {
    std::string h = hash_text("uuid-" + std::to_string(i) + ":");
    // A hash below 2^60 prints with a leading '0' only if the output is zero-padded to 16 digits,
    // which the size check then confirms.
    if (h[0] == '0') found = h;
  }
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.size(), 16u);
}

// A UUID line qualifies at 32 bytes or more with a hyphen, and a MAC line at 17 bytes or more with
// a colon. Lines split on line feeds, are trimmed of Unicode white space including "\r", and have
// invalid UTF-8 replaced before they are measured. The header lines "UUID" and "MACAddress" are
// too short to qualify. Worked example: 29 "A" plus "-" plus \xFF becomes 30 + 3 = 33 bytes and
// counts. "UUID\r" plus kUuid stays one 41-byte line with a hyphen, so the whole line is the UUID.
TEST(HardwareId, LineRules) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::optional<std::string> uuid_out, mac_out;
    std::optional<std::string> hashed;  // nullopt: the error
  } cases[] = {
      {"wmic form", "UUID                                  \r\r\n" + kUuid + "  \r\r\n\r\r\n",
       "MACAddress         \r\r\n" + kMac + "  \r\r\n\r\r\n", kUuid + ":" + kMac},
      {"spaces and two CRs around the UUID", "UUID\n   " + kUuid + "   \r\r\n", kMac, kUuid + ":" + kMac},
      {"no enabled adapter", "UUID\r\n" + kUuid + "\r\n", "MACAddress\r\n\r\n", kUuid + ":"},
      {"MAC query cannot start", kUuid, std::nullopt, kUuid + ":"},
      {"UUID query cannot start", std::nullopt, kMac, std::nullopt},
      {"no qualifying UUID line", "UUID\r\nNo Instance(s) Available.\r\n", kMac, std::nullopt},
      {"empty output", "", kMac, std::nullopt},
      {"UUID of 31 bytes never counts", std::string(30, 'A') + "-", kMac, std::nullopt},
      {"UUID of 32 bytes with hyphen counts", std::string(31, 'A') + "-", kMac, std::string(31, 'A') + "-:" + kMac},
      {"long line without hyphen never counts", std::string(40, 'A'), kMac, std::nullopt},
      {"MAC of 16 bytes never counts", kUuid, "00:1A:2B:3C:4D:5", kUuid + ":"},
      {"MAC of 17 bytes without colon never counts", kUuid, "00-1A-2B-3C-4D-5E", kUuid + ":"},
      {"any 17-byte line with a colon counts", kUuid, "x:xxxxxxxxxxxxxxx", kUuid + ":x:xxxxxxxxxxxxxxx"},
      {"first qualifying lines win", kUuid + "\n11111111-2222-3333-4444-555555555555\n",
       kMac + "\nAA:BB:CC:DD:EE:FF\n", kUuid + ":" + kMac},
      {"last line without line feed counts", "UUID\r\n" + kUuid, "MACAddress\r\n" + kMac, kUuid + ":" + kMac},
      {"invalid UTF-8 counts as U+FFFD bytes", std::string(29, 'A') + "-\xFF", kMac,
       std::string(29, 'A') + "-" + R + ":" + kMac},  // 30 bytes + 3 = 33 qualifies
      {"Unicode white space trimmed", "\xE3\x80\x80" + kUuid + "\xC2\xA0", "\xE2\x80\x83" + kMac + "\xE2\x80\xA9",
       kUuid + ":" + kMac},
      {"byte-order mark is not white space", "\xEF\xBB\xBF" + kUuid, kMac, "\xEF\xBB\xBF" + kUuid + ":" + kMac},
      {"lone CR is not a line break", "UUID\r" + kUuid, kMac, "UUID\r" + kUuid + ":" + kMac},
  };
  for (const auto& c : cases) {
    // A fresh runner per case, so calls holds only this case's two queries.
    FakeRunner runner(c.uuid_out, c.mac_out);
    auto id = get_hardware_id(runner);
    if (c.hashed) {
      EXPECT_EQ(id, hash_text(*c.hashed)) << c.name;
    } else {
      EXPECT_EQ(id, std::nullopt) << c.name;
    }
    // Both queries run every time, in order, with their exact arguments.
    ASSERT_EQ(runner.calls.size(), 2u) << c.name;
    EXPECT_EQ(runner.calls[0], (std::pair<std::string, std::vector<std::string>>{"wmic", kUuidArgs}));
    EXPECT_EQ(runner.calls[1], (std::pair<std::string, std::vector<std::string>>{"wmic", kMacArgs}));
  }
}

// trimmed_lines splits on "\n" and drops only the empty piece after a final line feed: "a\n" gives
// one line, "\n\n" gives two empty ones, and "\r" is trimmed as white space.
TEST(HardwareId, TrimmedLinesSplitting) {
  struct Case {
    std::string in;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\r\n\r\r\nb", {"a", "", "b"}},
      {"\n\n", {"", ""}},
      {" MACAddress \r\n", {"MACAddress"}},
  };
  for (const auto& c : cases) EXPECT_EQ(trimmed_lines(c.in), c.lines) << c.in;
  // pick_mac does not skip the header by name: the 21-byte line with a colon qualifies, while
  // "MACADDRESS" has no colon.
  EXPECT_EQ(pick_mac({"macaddress_with_more:", "MACADDRESS"}), "macaddress_with_more:");
}

#ifndef _WIN32  // the Linux stand-in for wmic; the Windows build runs the real program
namespace {

// The directory name joins the process id and the object's address so that concurrent trees do not
// collide, and the destructor removes the whole tree.
struct SysTree {
  fs::path root;
  SysTree() {
    root = fs::temp_directory_path() / ("qv-hwid-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(root);
  }
  ~SysTree() { fs::remove_all(root); }
  void put(const std::string& rel, const std::string& text) {
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // Writes the four per-interface files that LinuxWmicRunner reads for one network adapter.
  void adapter(const std::string& name, const std::string& type, const std::string& flags,
               const std::string& addr, int index) {
    put("sys/class/net/" + name + "/type", type + "\n");
    put("sys/class/net/" + name + "/flags", flags + "\n");
    put("sys/class/net/" + name + "/address", addr + "\n");
    put("sys/class/net/" + name + "/ifindex", std::to_string(index) + "\n");
  }
};

}  // namespace

// lo and the down eth1 are left out. eth0 comes before wlan0, whose ifindex and name both sort
// later, and product_uuid and the addresses come out in upper case, in the same padded "\r\r\n"
// form as the FakeRunner "wmic form" case.
TEST(LinuxWmic, AnswersBothQueriesInWmicForm) {
  SysTree t;
  t.put("sys/class/dmi/id/product_uuid", "4c4c4544-0042-3510-8052-b4c04f384d32\n");
  t.put("etc/machine-id", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
  t.adapter("lo", "772", "0x9", "00:00:00:00:00:00", 1);
  t.adapter("wlan0", "1", "0x1003", "aa:bb:cc:dd:ee:02", 3);
  t.adapter("eth0", "1", "0x1003", "aa:bb:cc:dd:ee:01", 2);
  t.adapter("eth1", "1", "0x1002", "aa:bb:cc:dd:ee:09", 0);  // down: not enabled
  LinuxWmicRunner runner(t.root.string());

  auto uuid = runner.run("wmic", kUuidArgs);
  ASSERT_TRUE(uuid);
  EXPECT_EQ(*uuid, "UUID                                  \r\r\n4C4C4544-0042-3510-8052-B4C04F384D32  \r\r\n\r\r\n");
  auto mac = runner.run("wmic", kMacArgs);
  ASSERT_TRUE(mac);
  EXPECT_EQ(*mac, "MACAddress         \r\r\nAA:BB:CC:DD:EE:01  \r\r\nAA:BB:CC:DD:EE:02  \r\r\n\r\r\n");
  EXPECT_EQ(get_hardware_id(runner), hash_text("4C4C4544-0042-3510-8052-B4C04F384D32:AA:BB:CC:DD:EE:01"));

  // Any other wmic query or program gives nullopt.
  EXPECT_FALSE(runner.run("wmic", {"os", "get", "caption"}));
  EXPECT_FALSE(runner.run("sh", {"-c", "true"}));
}

// The 32-digit machine-id is split 8-4-4-4-12 with hyphens and upper-cased; with no adapters the
// MAC part is empty, leaving a trailing ":".
TEST(LinuxWmic, MachineIdStandsInForAnUnreadableProductUuid) {
  SysTree t;
  t.put("etc/machine-id", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
  LinuxWmicRunner runner(t.root.string());
  EXPECT_EQ(get_hardware_id(runner), hash_text("3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4:"));
}

TEST(LinuxWmic, NothingReadableGivesTheError) {
  SysTree t;
  LinuxWmicRunner runner(t.root.string());
  EXPECT_EQ(get_hardware_id(runner), std::nullopt);
}

// The identifier is computed before the skip check and compared with a second call to show it is
// stable.
TEST(LinuxWmic, ThisMachineGivesAnIdentifier) {
  auto id = get_hardware_id();
  if (!fs::exists("/sys/class/dmi/id/product_uuid") && !fs::exists("/etc/machine-id")) GTEST_SKIP();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 16u);
  EXPECT_EQ(get_hardware_id(), id);  // stable between calls
}
#endif
