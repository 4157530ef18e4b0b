// Everything these parsers read comes from outside (files, datagrams): random
// and mutated input must give an answer or a recorded error, never a crash.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/ConfigurationsLoader.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/discovery/AutoIPsFile.h"
#include "os_indep/discovery/DeepSearchIPsParser.h"
#include "os_indep/discovery/DiscoveryPacket.h"
#include "os_indep/discovery/RequestResults.h"
#include "os_indep/discovery/SpecificIPsParser.h"
#include "os_indep/log/Logger.h"
#include "support/TempDir.h"

namespace {

// Valid inputs with bytes replaced, inserted or dropped at random.
std::string Mutate(std::string text, std::mt19937& random) {
  // Any byte value may be written, including NUL and bytes above 127.
  std::uniform_int_distribution<int> byte(0, 255);
  // Each call makes between one and four edits.
  int edits = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < edits; ++i) {
    // On empty text position 0 is used, so an insert still works while replace and erase are
    // skipped.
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
  // The seeds are valid inputs for the config loader, the address-list parsers and the auto-IPs
  // file.
  const std::vector<std::string> seeds = {
      "{\"ZEL_CONFIG_VALUES\": [{\"ZEL_STREAM_PORT\": 703}, {\"description\": \"x\"}]}",
      "192.168.1.20\n// c\n10.0.0.1-3\n",
      R"({"autoIPs": [{"ip": "10.0.0.1", "port": 502, "deviceType": 7, "errorDaysSinceSuccess": ["2024-03-07"],
                      "lastKnownDevice": {"serialNumber": 4, "zelConnectionType": 4}}]})",
  };
  // A fixed seed makes any failing round reproducible.
  std::mt19937 random(20240307);
  for (int round = 0; round < 3000; ++round) {
    // Rounds take the seeds in turn, and every parser gets every mutated text, so each parser also
    // meets the other formats.
    std::string text = Mutate(seeds[round % seeds.size()], random);
    std::vector<ConfigurationsLoader::Entry> entries;
    std::string messages;
    bool missing = false;
    int code = ConfigurationsLoader::ParseConfigText(text, &entries, &messages, &missing);
    // Whatever the text, the loader returns only one of these two codes.
    EXPECT_TRUE(code == 0 || code == 1290);
    std::vector<std::string> ips;
    std::vector<std::string> invalid;
    // Nothing is asserted for the list parsers: they only have to return.
    SpecificIPsParser::ParseText(text, &ips, &invalid);
    DeepSearchIPsParser::ParseText(text, &ips, &invalid);
    RequestResults results;
    // AutoIPsFile fails either with a Failure carrying 1317 or with a bare int.
    // NetworkStateManagerTest gets 1222 for a bad device type and 1277 for a bad address.
    try {
      AutoIPsFile::ParseState(AutoIPsFile::ParseText(text), &results);
    } catch (const AutoIPsFile::Failure& failure) {
      EXPECT_EQ(1317, failure.code);
    } catch (int failure) {
      EXPECT_TRUE(failure == 1222 || failure == 1277) << failure;
    }
    // Results filled by a partial parse must still render.
    results.GetInfoString();
  }
}

TEST(GarbageInputTest, RandomDatagramsAreIgnoredUnlessWellFormed) {
  std::mt19937 random(7);
  std::vector<NetworkResponse> candidates;
  int added = 0;
  for (int round = 0; round < 20000; ++round) {
    unsigned char bytes[DiscoveryPacket::MAX_ANSWER_BYTES];
    // Lengths run from 0 up to MAX_ANSWER_BYTES inclusive, so both empty and full buffers occur.
    int count = static_cast<int>(random() % (DiscoveryPacket::MAX_ANSWER_BYTES + 1));
    for (int i = 0; i < count; ++i) {
      bytes[i] = static_cast<unsigned char>(random());
    }
    if (round % 2 == 0 && count >= 10) {
      count = 10;  // often the right size, so the type rules are reached
    }
    ZEL_DeviceType type = 0;
    bool wellFormed = DiscoveryPacket::GetDeviceTypeFromDiscoveryResponse(bytes, count, &type);
    // The accepted shape is exactly 10 bytes, with the error bit of byte 7 clear and a type
    // DeviceUtilities resolves.
    EXPECT_EQ(wellFormed, count == 10 && (bytes[7] & 0x80) == 0 && DeviceUtilities::IsResolvedDeviceType(type));
    // Senders cycle over three addresses on one port, so repeats from a sender already accepted
    // must add nothing.
    added +=
        DiscoveryPacket::AddAnswer(bytes, count, static_cast<uint32_t>(round % 3), 502, ZEL_dtANY, &candidates);
  }
  EXPECT_LE(added, 3);  // one candidate per address and port
  // Each true return appended exactly one candidate.
  EXPECT_EQ(static_cast<size_t>(added), candidates.size());
}

// Datagrams off the discovery socket that are not a device's answer: each is
// dropped, counted and logged, and none marks a known candidate as
// answering, even one from that very address and port.
TEST(GarbageInputTest, MalformedDiscoveryAnswersAreDroppedAndCounted) {
  // Logs go to a temporary file at debug level, so each dropped answer leaves a line to count.
  testsupport::TempDir folder{"zel_garbage"};
  const std::string logFile = folder.path + "/zel.log";
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, logFile.c_str()));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_LEVEL, ZEL_DEBUG));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_MODE, ZEL_DEBUG_LOG_MODE_CONTINUOUS));
  using Bytes = std::vector<unsigned char>;
  const Bytes heron = {0x12, 0x34, 0, 0, 0, 4, 1, 76, 0, 7};
  struct Case {
    const char* name;
    Bytes bytes;
    DiscoveryPacket::AnswerOutcome outcome;
  };
  const Case cases[] = {
      {"empty", {}, DiscoveryPacket::AnswerOutcome::MALFORMED},
      {"header only", Bytes(heron.begin(), heron.begin() + 8), DiscoveryPacket::AnswerOutcome::MALFORMED},
      {"one byte short", Bytes(heron.begin(), heron.end() - 1), DiscoveryPacket::AnswerOutcome::MALFORMED},
      {"one byte long", {0x12, 0x34, 0, 0, 0, 4, 1, 76, 0, 7, 0}, DiscoveryPacket::AnswerOutcome::MALFORMED},
      {"a whole command echoed",
       {0x12, 0x34, 0, 0, 0, 6, 1, 76, 0, 0xFD, 0xE8, 1},
       DiscoveryPacket::AnswerOutcome::MALFORMED},
      {"error bit", {0x12, 0x34, 0, 0, 0, 4, 1, 76 | 0x80, 0, 7}, DiscoveryPacket::AnswerOutcome::MALFORMED},
      {"unknown product", {0x12, 0x34, 0, 0, 0, 4, 1, 76, 0x7f, 0x7f}, DiscoveryPacket::AnswerOutcome::MALFORMED},
      {"a type not asked for", {0x12, 0x34, 0, 0, 0, 4, 1, 76, 0, 4}, DiscoveryPacket::AnswerOutcome::OTHER_TYPE},
      {"well formed", heron, DiscoveryPacket::AnswerOutcome::KNOWN},
  };
  // inet_addr gives the address in network byte order, the form candidates store.
  const uint32_t sender = inet_addr("127.0.0.9");
  int expectedMalformed = 0;
  for (const Case& c : cases) {
    // A fresh list per case holds the sender as a known candidate on the Ethernet port.
    std::vector<NetworkResponse> candidates(1);
    candidates[0].ip = sender;
    candidates[0].port = DiscoveryPacket::ETHERNET_PORT;
    // The malformed counter is process-wide, so only its change across the call is checked.
    const uint64_t before = DiscoveryPacket::MalformedAnswerCount();
    EXPECT_EQ(c.outcome, DiscoveryPacket::ReceiveAnswer(c.bytes.data(), static_cast<int>(c.bytes.size()), sender,
                                                        DiscoveryPacket::ETHERNET_PORT, ZEL_dtHERON, &candidates))
        << c.name;
    const bool malformed = c.outcome == DiscoveryPacket::AnswerOutcome::MALFORMED;
    expectedMalformed += malformed ? 1 : 0;
    EXPECT_EQ(before + (malformed ? 1 : 0), DiscoveryPacket::MalformedAnswerCount()) << c.name;
    ASSERT_EQ(1u, candidates.size()) << c.name;
    // Only a KNOWN outcome marks the candidate answered, while OTHER_TYPE from that same sender
    // does not.
    EXPECT_EQ(c.outcome == DiscoveryPacket::AnswerOutcome::KNOWN, candidates[0].answered) << c.name;
  }
  // Wait for the logged lines to reach the file, with 5000 as the limit, before reading it.
  ASSERT_TRUE(Logger::GetLogger()->WaitUntilWritten(5000));
  const std::string log = testsupport::ReadAll(logFile);
  int lines = 0;
  for (size_t at = log.find("Dropped a malformed discovery answer"); at != std::string::npos;
       at = log.find("Dropped a malformed discovery answer", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(expectedMalformed, lines) << log;
  // The one-byte-short case is 9 bytes long, and the line names both sender and port, with
  // ETHERNET_PORT being 52362 here.
  EXPECT_NE(std::string::npos, log.find("Dropped a malformed discovery answer of 9 bytes from 127.0.0.9:52362"))
      << log;
  // The library configuration outlives this test, so the logging keys are set back to their
  // defaults.
  for (const char* key : {ZEL_DEBUG_LOG_MODE, ZEL_DEBUG_LOG_LEVEL, ZEL_DEBUG_LOG_FILE}) {
    ZEL_WriteLibraryConfigStringS(key, "default");
  }
}

}  // namespace
