// Costs of the discovery pieces a listing pays: checking one received
// datagram, parsing address lists, and the remembered-addresses file's read
// and write for a network the size of a lab.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "os_indep/discovery/AutoIPsFile.h"
#include "os_indep/discovery/DeepSearchIPsParser.h"
#include "os_indep/discovery/DiscoveryPacket.h"
#include "os_indep/discovery/SpecificIPsParser.h"

namespace {

void BM_DiscoveryAnswerToCandidates(benchmark::State& state) {
  const unsigned char answer[] = {0, 1, 0, 0, 0, 4, 1, 76, 0, 7};
  std::vector<NetworkResponse> candidates;
  candidates.reserve(64);
  uint32_t sender = 0;
  // The candidates vector is declared outside the loop, so each call sees whatever earlier
  // iterations left in it rather than an empty list.
  for (auto _ : state) {
    // 50 devices answering over and over: mostly known candidates.
    sender = (sender + 1) % 50;
    benchmark::DoNotOptimize(DiscoveryPacket::AddAnswer(answer, 10, sender, 52362, 0, &candidates));
  }
}
BENCHMARK(BM_DiscoveryAnswerToCandidates);

void BM_SpecificIPsParse256Lines(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 256; ++i) {
    text += "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "\n";
  }
  for (auto _ : state) {
    // The output vectors are created fresh each iteration, so their growth is timed along with the
    // parse.
    std::vector<std::string> ips;
    std::vector<std::string> invalid;
    benchmark::DoNotOptimize(SpecificIPsParser::ParseText(text, &ips, &invalid));
  }
}
BENCHMARK(BM_SpecificIPsParse256Lines);

void BM_DeepSearchParseOneSubnet(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::string> ips;
    std::vector<std::string> invalid;
    benchmark::DoNotOptimize(DeepSearchIPsParser::ParseText("192.168.1.0-255 // lab\n", &ips, &invalid));
  }
}
BENCHMARK(BM_DeepSearchParseOneSubnet);

std::vector<NetworkResponse> RememberedLab(int count) {
  std::vector<NetworkResponse> entries;
  for (int i = 0; i < count; ++i) {
    NetworkResponse entry;
    entry.ip = htonl(0x0A000000u + static_cast<uint32_t>(i));
    entry.port = i % 2 ? 502 : 52362;
    entry.deviceType = 7;
    entry.failureDays.insert(boost::gregorian::date(2024, 3, 1 + i % 10));
    entry.extra["serialNumber"] = 470010000 + i;
    entry.extra["zelConnectionType"] = 3;
    entries.push_back(entry);
  }
  return entries;
}

void BM_AutoIPsWrite50(benchmark::State& state) {
  std::vector<NetworkResponse> entries = RememberedLab(50);
  for (auto _ : state) {
    benchmark::DoNotOptimize(AutoIPsFile::ToText(entries));
  }
}
BENCHMARK(BM_AutoIPsWrite50);

void BM_AutoIPsRead50(benchmark::State& state) {
  // The text is built once before the loop, so only the two parse steps are timed.
  std::string text = AutoIPsFile::ToText(RememberedLab(50));
  for (auto _ : state) {
    benchmark::DoNotOptimize(AutoIPsFile::ParseState(AutoIPsFile::ParseText(text), nullptr));
  }
}
BENCHMARK(BM_AutoIPsRead50);

}  // namespace

BENCHMARK_MAIN();
