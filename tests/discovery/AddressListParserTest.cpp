/*
 * Checks two address-list parsers. SpecificIPsParser reads one IPv4 address per line, and
 * DeepSearchIPsParser reads lines such as a.b.c.d-e, expanding the last octet over the range. Both
 * sort the text into valid addresses and rejected entries, returning 1290 when anything was
 * rejected and 0 otherwise. ParseFile wraps either parser with a JSON status text and returns 1289
 * when the file cannot be opened.
 */
#include <gtest/gtest.h>
#include <json/reader.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/discovery/AddressListParser.h"
#include "os_indep/discovery/DeepSearchIPsParser.h"
#include "os_indep/discovery/SpecificIPsParser.h"
#include "support/TempDir.h"

namespace {

using Lines = std::vector<std::string>;

TEST(AddressListParserTest, SpecificIPs) {
  struct Case {
    std::string text;
    Lines ips;
    Lines invalid;
    int code;
  } cases[] = {
      {"192.168.1.20\n// the lab\n10.0.0.300\n\n", {"192.168.1.20"}, {"10.0.0.300"}, 1290},
      {" 10.0.0.1 \t\r\n10 . 0 . 0 . 2\n", {"10.0.0.1", "10.0.0.2"}, {}, 0},  // blanks removed first
      {"ab\n//192.168.1.1\n  // 10.0.0.1\n", {}, {}, 0},                      // short lines, comments
      {"10.0.0.1 // not a comment here\n", {}, {"10.0.0.1//notacommenthere"}, 1290},
      {"10.0.0\n10.0.0.1.5\n0x7f.0.0.1\nlocalhost\n",
       {},
       {"10.0.0", "10.0.0.1.5", "0x7f.0.0.1", "localhost"},
       1290},
      {"255.255.255.255\n0.0.0.0", {"255.255.255.255", "0.0.0.0"}, {}, 0},
      {"", {}, {}, 0},
      {std::string("10.0.0.1\0junk\n", 14), {}, {std::string("10.0.0.1\0junk", 13)}, 1290},
  };
  for (const Case& c : cases) {
    Lines ips;
    Lines invalid;
    EXPECT_EQ(c.code, SpecificIPsParser::ParseText(c.text, &ips, &invalid)) << c.text;
    EXPECT_EQ(c.ips, ips) << c.text;
    EXPECT_EQ(c.invalid, invalid) << c.text;
  }
}

TEST(AddressListParserTest, DeepSearch) {
  struct Case {
    std::string text;
    Lines ips;
    Lines invalid;
  } cases[] = {
      {"192.168.1.10-12 // bench\n", {"192.168.1.10", "192.168.1.11", "192.168.1.12"}, {}},
      {"192.168.1.10\n", {}, {"192.168.1.10"}},
      {"192.168.1.12-10\n", {}, {}},  // an empty range is not invalid
      {"192.168.1.7-7", {"192.168.1.7"}, {}},
      {"192..168.1.5--6", {"192.168.1.5", "192.168.1.6"}, {}},  // empty parts and repeated '-' collapse
      {"192.168.1.254-257", {"192.168.1.254", "192.168.1.255"}, {"192.168.1.256", "192.168.1.257"}},
      {"300.1.1.1-2", {}, {"300.1.1.1", "300.1.1.2"}},
      {"192.168.x.1-2\n192.168.1.1-2-3\n192.168.1-2\n1.2.3.a-b",
       {},
       {"192.168.x.1-2", "192.168.1.1-2-3", "192.168.1-2", "1.2.3.a-b"}},
      {"010.0.0.1-1", {"10.0.0.1"}, {}},
  };
  for (const Case& c : cases) {
    Lines ips;
    Lines invalid;
    EXPECT_EQ(c.invalid.empty() ? 0 : 1290, DeepSearchIPsParser::ParseText(c.text, &ips, &invalid)) << c.text;
    EXPECT_EQ(c.ips, ips) << c.text;
    EXPECT_EQ(c.invalid, invalid) << c.text;
  }
}

// A range reaching far past 255 lists a bounded number of invalid addresses
// instead of billions.
TEST(AddressListParserTest, HugeRangesStayBounded) {
  Lines ips;
  Lines invalid;
  // From 250 only the six addresses 250 to 255 are valid, and the invalid list is capped at
  // MAX_INVALID_PER_LINE instead of growing with the range.
  EXPECT_EQ(1290, DeepSearchIPsParser::ParseText("10.0.0.250-2147483647\n", &ips, &invalid));
  EXPECT_EQ(6u, ips.size());
  EXPECT_EQ(static_cast<size_t>(DeepSearchIPsParser::MAX_INVALID_PER_LINE), invalid.size());
  ips.clear();
  invalid.clear();
  // With the first octet already out of range, nothing is valid, and the cap still applies.
  EXPECT_EQ(1290, DeepSearchIPsParser::ParseText("999.0.0.0-2147483647\n", &ips, &invalid));
  EXPECT_TRUE(ips.empty());
  EXPECT_EQ(static_cast<size_t>(DeepSearchIPsParser::MAX_INVALID_PER_LINE), invalid.size());
}

TEST(AddressListParserTest, FileStatusTexts) {
  testsupport::TempDir folder("zel_address_list");
  const std::string& dir = folder.path;
  std::string file = folder.Write("ips.config", "10.0.0.1\nbad.address\n");
  std::string used;
  Lines ips;
  std::string status;
  // used receives the path actually read, and the status JSON lists its keys in alphabetical order
  // with message text depending on the result.
  EXPECT_EQ(1290, SpecificIPsParser::ParseFile(file, &used, &ips, &status));
  EXPECT_EQ(file, used);
  EXPECT_EQ("{\"IPs\":[\"10.0.0.1\"],\"errorCode\":1290,\"filePath\":\"" + file +
                "\",\"invalidIPs\":[\"bad.address\"],\"message\":\"Success, but there were invalid addresses\"}",
            status);
  // The file is rewritten in range form so the deep-search parser reads the same path.
  std::ofstream(file) << "10.0.0.1-2\n";
  EXPECT_EQ(0, DeepSearchIPsParser::ParseFile(file, &used, &ips, &status));
  EXPECT_EQ((Lines{"10.0.0.1", "10.0.0.2"}), ips);
  EXPECT_NE(std::string::npos, status.find("\"message\":\"Success\""));
  EXPECT_EQ(1289, SpecificIPsParser::ParseFile(dir + "/none", &used, &ips, &status));
  EXPECT_TRUE(ips.empty());
  EXPECT_EQ("{\"IPs\":[],\"errorCode\":1289,\"filePath\":\"" + dir +
                "/none\",\"invalidIPs\":[],\"message\":\"Failed to open file\"}",
            status);
  // The default file is created empty when it is missing, if its folder exists.
  auto parseLine = [](const std::string&, Lines*, Lines*) {};
  std::string defaultFile = dir + "/default.config";
  EXPECT_EQ(1289, AddressListParser::ParseFile("DEFAULT", defaultFile, parseLine, &used, &ips, &status));
  EXPECT_EQ(defaultFile, used);
  EXPECT_EQ(0, access(defaultFile.c_str(), F_OK));
  EXPECT_EQ(0, AddressListParser::ParseFile("", defaultFile, parseLine, &used, &ips, &status));
}

}  // namespace
