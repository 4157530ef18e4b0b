// zelsim: runs simulated Avian devices on loopback addresses until a signal or --max-seconds.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "zelsim/SimDeviceSpecParser.h"
#include "zelsim/SimFleet.h"

namespace {

// Used when --max-seconds is absent.
constexpr int kDefaultMaxSeconds = 600;

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: zelsim --device MODEL[:ADDRESS][:OPTION]... [--device ...] [--max-seconds N] "
               "[--ephemeral-ports]\n"
               "  MODEL: heron, wren, osprey, lark, pipit; ADDRESS: a 127.x.y.z address (default: first free "
               "from 127.0.0.2)\n"
               "  OPTION: serial=N name=TEXT firmware=F wifi ethernet tcp_port=N udp_port=N stream_port=N\n"
               "          max_packet=N\n"
               "          delay_ms=N delay_count=N silent[=N] close_after=N stale_tid[=N]\n"
               "          exception=FIRST[-LAST]/CODE[/DEVERR[/COUNT]] truncate=BYTES[/COUNT]\n"
               "          away_at_ms=N away_for_ms=N blank_flash options=N\n"
               "          stream_drop=K stream_delay=K/MS stream_swap=K stream_bad_header=K[/KIND]\n"
               "          stream_error=K[/STATUS] stream_silent_from=K stream_reset=K stream_recovery=SCAN/N\n"
               "          stream_cr_bad_count=N\n"
               "  --max-seconds N: stop after N seconds (default %d)\n",
               kDefaultMaxSeconds);
}

// A prefix test only: any text beginning "127." passes.
bool IsLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0;
}

}  // namespace

// Exit codes: 2 for a command-line error (after printing usage), 1 when a device fails to start, 0
// after a signal or the time limit.
int main(int argc, char** argv) {
  std::vector<zelsim::SimDeviceConfig> configs;
  long maxSeconds = kDefaultMaxSeconds;
  zelsim::SimFleet::PortMode mode = zelsim::SimFleet::PortMode::kStandard;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--help" || arg == "-h") {
        Usage(stdout);
        return 0;
      } else if (arg == "--device" && i + 1 < argc) {
        configs.push_back(zelsim::SimDeviceSpecParser::Parse(argv[++i]));
        if (!configs.back().address.empty() && !IsLoopback(configs.back().address)) {
          throw std::invalid_argument("the simulator only serves loopback addresses (127.x.y.z)");
        }
      } else if (arg == "--max-seconds" && i + 1 < argc) {
        char* end = nullptr;
        // Base 10. The whole string must be consumed, and the value must lie from 1 to 86400 (one
        // day).
        maxSeconds = std::strtol(argv[++i], &end, 10);
        if (end == nullptr || *end != '\0' || maxSeconds <= 0 || maxSeconds > 86400) {
          throw std::invalid_argument("--max-seconds takes 1 to 86400");
        }
      } else if (arg == "--ephemeral-ports") {
        mode = zelsim::SimFleet::PortMode::kEphemeral;
      } else {
        throw std::invalid_argument("unknown argument '" + arg + "'");
      }
    }
    if (configs.empty())
      throw std::invalid_argument("no --device given");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelsim: %s\n", e.what());
    Usage(stderr);
    return 2;
  }

  // Signals are taken synchronously below; the server threads inherit the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // Blocking must happen before fleet.Add starts any thread. Otherwise SIGINT or SIGTERM could hit
  // a server thread with its default action and end the process without StopAll.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  zelsim::SimFleet fleet;
  try {
    for (const zelsim::SimDeviceConfig& c : configs) {
      zelsim::SimServer& s = fleet.Add(c, mode);
      zelsim::SimDevice& d = s.Device();
      std::printf("zelsim: %s serial %u name %s firmware %.4f on %s tcp %d udp %d stream %d (%s)\n",
                  d.Model().name.c_str(), d.Serial(), d.Name().c_str(), static_cast<double>(d.Firmware()),
                  s.Address().c_str(), s.TcpPort(), s.UdpPort(), s.StreamPort(),
                  d.Medium() == zelsim::SimMedium::kWifi ? "wifi" : "ethernet");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelsim: %s\n", e.what());
    return 1;
  }
  // Flushed because stdout is fully buffered when piped, and a parent process waiting for this
  // line would otherwise stall.
  std::printf("zelsim: ready\n");
  std::fflush(stdout);

  // The remaining time is recomputed each round, so retries after EINTR do not stretch the total
  // wait. A timeout (EAGAIN) loops back and ends at the deadline check. For example, 600 seconds
  // gives ts of 600 s and 0 ns.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(maxSeconds);
  int caught = 0;
  while (caught <= 0) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
      break;
    const auto leftNs = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec ts{static_cast<time_t>(leftNs / 1000000000), static_cast<long>(leftNs % 1000000000)};
    caught = sigtimedwait(&signals, nullptr, &ts);
    // Any other sigtimedwait error ends the wait, and the program shuts down as if the time limit
    // had passed.
    if (caught < 0 && errno != EINTR && errno != EAGAIN)
      break;
  }
  fleet.StopAll();
  // A positive caught value is the signal number that ended the wait.
  std::printf("zelsim: stopped (%s)\n", caught > 0 ? strsignal(caught) : "time limit");
  return 0;
}
