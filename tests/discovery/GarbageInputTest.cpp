// Everything these parsers read comes from outside (files, datagrams): random
// and mutated input must give an answer or a recorded error, never a crash.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "os_indep/config/ConfigurationsLoader.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/discovery/AutoIPsFile.h"
#include "os_indep/discovery/DeepSearchIPsParser.h"
#include "os_indep/discovery/DiscoveryPacket.h"
#include "os_indep/discovery/RequestResults.h"
#include "os_indep/discovery/SpecificIPsParser.h"

namespace {

// Valid inputs with bytes replaced, inserted or dropped at random.
std::string Mutate(std::string text, std::mt19937& random) {
  std::uniform_int_distribution<int> byte(0, 255);
  int edits = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < edits; ++i) {
    size_t at = text.empty() ? 0 : random() % text.size();
    switch (random() % 3) {
      case 0:
        if (!text.empty())
          text[at] = static_cast<char>(byte(random));
        break;
      case 1:
        text.insert(at, 1, static_cast<char>(byte(random)));
        break;
      default:
        if (!text.empty())
          text.erase(at, 1);
    }
  }
  return text;
}

TEST(GarbageInputTest, ParsersSurviveMutatedInput) {
  const std::vector<std::string> seeds = {
      "{\"ZEL_CONFIG_VALUES\": [{\"ZEL_STREAM_PORT\": 703}, {\"description\": \"x\"}]}",
      "192.168.1.20\n// c\n10.0.0.1-3\n",
      R"({"autoIPs": [{"ip": "10.0.0.1", "port": 502, "deviceType": 7, "errorDaysSinceSuccess": ["2024-03-07"],
                      "lastKnownDevice": {"serialNumber": 4, "zelConnectionType": 4}}]})",
  };
  std::mt19937 random(20240307);
  for (int round = 0; round < 3000; ++round) {
    std::string text = Mutate(seeds[round % seeds.size()], random);
    std::vector<ConfigurationsLoader::Entry> entries;
    std::string messages;
    bool missing = false;
    int code = ConfigurationsLoader::ParseConfigText(text, &entries, &messages, &missing);
    EXPECT_TRUE(code == 0 || code == 1290);
    std::vector<std::string> ips;
    std::vector<std::string> invalid;
    SpecificIPsParser::ParseText(text, &ips, &invalid);
    DeepSearchIPsParser::ParseText(text, &ips, &invalid);
    RequestResults results;
    try {
      AutoIPsFile::ParseState(AutoIPsFile::ParseText(text), &results);
    } catch (const AutoIPsFile::Failure& failure) {
      EXPECT_EQ(1317, failure.code);
    } catch (int failure) {
      EXPECT_TRUE(failure == 1222 || failure == 1277) << failure;
    }
    results.GetInfoString();
  }
}

TEST(GarbageInputTest, RandomDatagramsAreIgnoredUnlessWellFormed) {
  std::mt19937 random(7);
  std::vector<NetworkResponse> candidates;
  int added = 0;
  for (int round = 0; round < 20000; ++round) {
    unsigned char bytes[DiscoveryPacket::MAX_ANSWER_BYTES];
    int count = static_cast<int>(random() % (DiscoveryPacket::MAX_ANSWER_BYTES + 1));
    for (int i = 0; i < count; ++i) {
      bytes[i] = static_cast<unsigned char>(random());
    }
    if (round % 2 == 0 && count >= 10) {
      count = 10;  // often the right size, so the type rules are reached
    }
    ZEL_DeviceType type = 0;
    bool wellFormed = DiscoveryPacket::GetDeviceTypeFromDiscoveryResponse(bytes, count, &type);
    EXPECT_EQ(wellFormed, count == 10 && (bytes[7] & 0x80) == 0 && DeviceUtilities::IsResolvedDeviceType(type));
    added +=
        DiscoveryPacket::AddAnswer(bytes, count, static_cast<uint32_t>(round % 3), 502, ZEL_dtANY, &candidates);
  }
  EXPECT_LE(added, 3);  // one candidate per address and port
  EXPECT_EQ(static_cast<size_t>(added), candidates.size());
}

}  // namespace
