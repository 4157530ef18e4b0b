// stream: a hardware-timed stream of inputs written as CSV, stopped by a count, a duration or a signal.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <thread>

#include "ZelmarkDaq.h"
#include "zel/Cli.h"
#include "zel/Commands.h"

namespace zelcli {

namespace {

// Implements the stream command. After checking the options, it opens the CSV output, sets up the
// stop machinery and opens the device. It then starts a hardware-timed stream and reads blocks of
// perRead scans, each turned into whole CSV rows, until the target count is reached, a read fails,
// or a signal asks to stop. The handler, SignalStopper's thread and the main loop share
// stopRequested and a pipe: the handler sets the flag and writes a byte, and the thread calls
// ZEL_eStreamStop so a waiting read returns. The stopper must exist before the device opens, be
// armed after the start, and be disarmed before the final stop.
constexpr int kMaxScansPerRead = 1000000;
// The status line is redrawn at most this often, however quickly the reads come back.
constexpr auto kStatusInterval = std::chrono::milliseconds(250);

// Set by SIGINT/SIGTERM. The handler only records the signal and wakes the stopper thread: the stop
// itself (which a read waiting for scans must see) is a library call, not for a signal handler.
volatile sig_atomic_t stopRequested = 0;
// The read end belongs to the watcher thread; the write end is used by the handler and by the
// destructor. Both are -1 until SignalStopper creates the pipe.
int stopPipe[2] = {-1, -1};
// The wake byte tells the watcher what to do: 's' means stop the stream if it is armed, 'q' means
// leave the loop.
constexpr char kWakeForSignal = 's';
constexpr char kWakeToQuit = 'q';

// Does only async-signal-safe work: it sets the flag and writes one byte. errno is saved and
// restored because write may change it under the interrupted code.
void OnStopSignal(int) {
  int savedErrno = errno;
  stopRequested = 1;
  char wake = kWakeForSignal;
  if (write(stopPipe[1], &wake, 1) < 0) {
    // Nothing to do: the flag alone still ends the stream at the next read.
  }
  errno = savedErrno;
}

// Ends a waiting ZEL_eStreamRead (it returns 1303) when a signal asks to stop; runs from before the open
// to after the stream's stop.
class SignalStopper {
 public:
  SignalStopper() {
    // O_CLOEXEC closes both ends in any program started through exec.
    if (pipe2(stopPipe, O_CLOEXEC) != 0) {
      throw ToolError(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    // The library leaves SIGINT and SIGTERM alone once they have a handler: installed before the first
    // library call that opens a device, these stay ours.
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    // sa_flags stays 0, so there is no SA_RESTART. A blocking call interrupted by the signal can
    // fail with EINTR, which is why Watch retries its read.
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // The thread starts last, once the pipe and both handlers exist.
    thread = std::thread([this]() { Watch(); });
  }
  ~SignalStopper() {
    // Wakes the watcher with 'q' and joins it. If the byte cannot be written, the thread is
    // detached so the destructor cannot wait forever.
    char wake = kWakeToQuit;
    if (write(stopPipe[1], &wake, 1) == 1) {
      thread.join();
    } else {
      thread.detach();
    }
  }
  SignalStopper(const SignalStopper&) = delete;
  SignalStopper& operator=(const SignalStopper&) = delete;

  // From now on a signal stops the stream of this handle (the stream was started).
  void Arm(int streamHandle) {
    // The handle is stored before armed is set, so a watcher that sees armed as true also sees
    // this handle.
    handle.store(streamHandle);
    armed.store(true);
  }
  // After this, a late signal no longer calls ZEL_eStreamStop, though the main loop still sees
  // stopRequested.
  void Disarm() { armed.store(false); }

 private:
  void Watch() {
    for (;;) {
      char wake = 0;
      // Blocks until a byte arrives. EINTR retries the read; end of file, any other error, or 'q'
      // ends the thread.
      ssize_t got = read(stopPipe[0], &wake, 1);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got != 1 || wake == kWakeToQuit) {
        return;
      }
      // A signal before Arm only sets stopRequested, which the main thread checks right after
      // opening the device.
      if (armed.load()) {
        ZEL_eStreamStop(handle.load());
      }
    }
  }

  std::atomic<int> handle{0};
  std::atomic<bool> armed{false};
  std::thread thread;
};

// Splits on commas and trims spaces and tabs from each part. "AIN0, AIN1" gives AIN0 and AIN1,
// while an empty part, as in "AIN0,,AIN1" or a trailing comma, is a usage error.
std::vector<std::string> SplitChannels(const std::string& text) {
  std::vector<std::string> channels;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    // When no comma is left, npos takes the rest of the text.
    std::string channel = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t first = channel.find_first_not_of(" \t");
    size_t last = channel.find_last_not_of(" \t");
    if (first == std::string::npos) {
      throw UsageError("--channels takes a comma-separated list of inputs, e.g. AIN0,AIN1, not '" + text + "'");
    }
    channels.push_back(channel.substr(first, last - first + 1));
    if (comma == std::string::npos) {
      return channels;
    }
    start = comma + 1;
  }
}

// The CSV output: whole rows only, flushed after every read, so a reader (or an interrupted run) never
// sees half a row.
class CsvOutput {
 public:
  explicit CsvOutput(const std::string& path) {
    // An empty path or "-" means standard output, which is flushed at the end but never closed.
    if (path.empty() || path == "-") {
      file = stdout;
      return;
    }
    file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
      throw ToolError("cannot write '" + path + "': " + std::strerror(errno));
    }
    owned = true;
  }
  ~CsvOutput() {
    if (owned) {
      std::fclose(file);
    } else {
      std::fflush(file);
    }
  }
  CsvOutput(const CsvOutput&) = delete;
  CsvOutput& operator=(const CsvOutput&) = delete;

  void Write(const std::string& text) {
    // Each block is flushed at once, so every row written so far survives an interrupted run. A
    // short write or a failed flush becomes a ToolError.
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0) {
      throw ToolError(std::string("cannot write the CSV: ") + std::strerror(errno));
    }
  }
  bool IsTerminal() const { return isatty(fileno(file)) != 0; }

 private:
  FILE* file = nullptr;
  bool owned = false;
};

// Totals kept across reads; the two backlogs hold the values from the latest ZEL_eStreamRead only.
struct StreamCounts {
  unsigned long long scans = 0;
  unsigned long long skipped = 0;
  int deviceBacklog = 0;
  int hostBacklog = 0;
};

void PrintStatus(const StreamCounts& counts, double seconds, bool last) {
  // Scans over elapsed wall time: 5000 scans in 2.5 s shows 2000.0/s. At zero seconds it shows 0.
  double rate = seconds > 0 ? static_cast<double>(counts.scans) / seconds : 0.0;
  // The leading carriage return overwrites the previous status line, and the trailing spaces clear
  // what a longer line left behind. Only the last call ends the line.
  std::fprintf(stderr, "\rscans %llu  rate %.1f/s  device backlog %d  host backlog %d  skipped %llu   %s",
               counts.scans, rate, counts.deviceBacklog, counts.hostBacklog, counts.skipped, last ? "\n" : "");
  std::fflush(stderr);
}

}  // namespace

int RunStream(const std::vector<std::string>& args) {
  const CommandSpec spec{
      "stream", "ID --channels AIN0,AIN1 --rate 1000 [--seconds S | --scans N] [--csv FILE] [--scans-per-read K]",
      "Streams the channels of the device ID at the rate given and writes CSV (a header row, then one row per "
      "scan: scan index, time in seconds, one column per channel) to FILE or standard output. Without --seconds "
      "or --scans it runs until Ctrl-C; Ctrl-C (SIGINT) or SIGTERM stops the stream, closes the device and "
      "leaves whole rows. Scans the device skipped come as rows of -9999. When standard error is a terminal a "
      "status line shows the scans, the rate achieved, the backlogs and the skipped scans."};
  po::options_description options("Options");
  AddDeviceOptions(options);
  options.add_options()("channels,c", po::value<std::string>()->required()->value_name("LIST"),
                        "inputs by name or address, comma-separated")(
      "rate,r", po::value<std::string>()->default_value("1000")->value_name("SCANS/S"), "scans per second")(
      "seconds,s", po::value<std::string>()->value_name("S"), "stop after S seconds of scans")(
      "scans,n", po::value<std::string>()->value_name("N"), "stop after N scans")(
      "csv,o", po::value<std::string>()->default_value("-")->value_name("FILE"), "CSV file (- : standard output)")(
      "scans-per-read,k", po::value<std::string>()->value_name("K"),
      "scans per library read (default: a tenth of a second)");
  std::optional<po::variables_map> values = ParseDeviceCommand(spec, args, options);
  if (!values) {
    return 0;
  }
  std::vector<int> scanList;
  // Each channel is resolved only for its address; the column headers keep the names as the user
  // typed them.
  std::vector<std::string> labels = SplitChannels((*values)["channels"].as<std::string>());
  for (const std::string& label : labels) {
    scanList.push_back(ResolveRegister(label).address);
  }
  double rate = 0;
  if (!ParseNumber((*values)["rate"].as<std::string>(), &rate) || rate <= 0) {
    throw UsageError("--rate takes a positive number of scans per second, not '" +
                     (*values)["rate"].as<std::string>() + "'");
  }
  if (values->count("seconds") != 0 && values->count("scans") != 0) {
    throw UsageError("give --seconds or --scans, not both");
  }
  double seconds = 0;
  if (values->count("seconds") != 0 &&
      (!ParseNumber((*values)["seconds"].as<std::string>(), &seconds) || seconds <= 0)) {
    throw UsageError("--seconds takes a positive number, not '" + (*values)["seconds"].as<std::string>() + "'");
  }
  double scansWanted = 0;
  // Accepts whole numbers from 1 to 1e15, which double holds exactly, so the later conversion to
  // unsigned long long is exact.
  if (values->count("scans") != 0 &&
      (!ParseNumber((*values)["scans"].as<std::string>(), &scansWanted) || scansWanted < 1 ||
       scansWanted != std::floor(scansWanted) || scansWanted > 1e15)) {
    throw UsageError("--scans takes a whole number of scans of at least 1, not '" +
                     (*values)["scans"].as<std::string>() + "'");
  }
  // The default is a tenth of a second of scans, at least one: --rate 1000 gives 100 per read,
  // --rate 5 gives 1.
  double scansPerRead = std::max(1.0, std::floor(rate / 10));
  if (values->count("scans-per-read") != 0 &&
      (!ParseNumber((*values)["scans-per-read"].as<std::string>(), &scansPerRead) || scansPerRead < 1 ||
       scansPerRead != std::floor(scansPerRead) || scansPerRead > kMaxScansPerRead)) {
    throw UsageError("--scans-per-read takes a whole number from 1 to " + std::to_string(kMaxScansPerRead) +
                     ", not '" + (*values)["scans-per-read"].as<std::string>() + "'");
  }
  // Without an explicit --scans-per-read, a small --scans shrinks the read: --scans 30 at the
  // default rate reads 30 at once instead of 100.
  if (scansWanted > 0 && values->count("scans-per-read") == 0) {
    scansPerRead = std::min(scansPerRead, scansWanted);
  }
  // This also caps the default: --rate 2e7 would otherwise ask for 2,000,000 scans per read.
  scansPerRead = std::min(scansPerRead, static_cast<double>(kMaxScansPerRead));
  const int perRead = static_cast<int>(scansPerRead);
  const size_t numChannels = scanList.size();

  CsvOutput csv((*values)["csv"].as<std::string>());
  // The status line appears only when standard error is a terminal and the CSV is not itself a
  // terminal, so it never mixes with rows on screen.
  const bool showStatus = isatty(STDERR_FILENO) != 0 && !csv.IsTerminal();
  // Declared before the device, so it is destroyed after the device closes: the watcher thread
  // outlives the close.
  SignalStopper stopper;
  Device device(*values);
  // A signal during opening ends the command with status 0, before the stream starts and before
  // the header is written.
  if (stopRequested) {
    return 0;
  }
  // The rate the library returns in actualRate sets the --seconds target and every row's time.
  double actualRate = rate;
  int code =
      ZEL_eStreamStart(device.Handle(), perRead, static_cast<int>(numChannels), scanList.data(), &actualRate);
  // Nominal calibration is only a warning and the stream goes on; any other non-zero code throws.
  if (code == ZELE_DEFAULT_CALIBRATION_USED) {
    Warn(code, "values use nominal calibration constants");
  } else {
    Check(code, "starting the stream");
  }
  stopper.Arm(device.Handle());
  // With neither --scans nor --seconds the target is effectively unlimited, so only a signal or an
  // error ends the loop.
  unsigned long long target = std::numeric_limits<unsigned long long>::max();
  if (scansWanted > 0) {
    target = static_cast<unsigned long long>(scansWanted);
  } else if (seconds > 0) {
    // Seconds become scans at the achieved rate, rounded up: 2.5 s at 1000/s is 2500 scans, and
    // 0.0015 s is 2.
    target = static_cast<unsigned long long>(std::ceil(seconds * actualRate));
  }

  std::string header = "scan,time_s";
  for (const std::string& label : labels) {
    header += "," + label;
  }
  csv.Write(header + "\n");
  // Sized for one read: perRead scans of numChannels values each, scan by scan, which is how rows
  // are indexed below.
  std::vector<double> data(static_cast<size_t>(perRead) * numChannels);
  StreamCounts counts;
  int failure = ZELE_NOERROR;
  auto began = std::chrono::steady_clock::now();
  auto lastStatus = began;
  auto lastRead = began;
  std::string rows;
  while (!stopRequested && counts.scans < target) {
    code = ZEL_eStreamRead(device.Handle(), data.data(), &counts.deviceBacklog, &counts.hostBacklog);
    if (code != ZELE_NOERROR) {
      // A read that fails after a stop request is the normal end of a stopped stream and is not
      // reported.
      if (!stopRequested) {
        failure = code;
      }
      break;
    }
    // The last read may deliver more scans than needed, and only those up to the target become
    // rows: a target of 250 with 100 per read writes 100, 100, then 50.
    unsigned long long take =
        std::min<unsigned long long>(static_cast<unsigned long long>(perRead), target - counts.scans);
    rows.clear();
    char cell[64];
    for (unsigned long long row = 0; row < take; ++row) {
      unsigned long long scan = counts.scans + row;
      // Time comes from the scan index and the achieved rate, not from the clock: scan 1500 at
      // 1000/s is 1.500000.
      std::snprintf(cell, sizeof(cell), "%llu,%.6f", scan, static_cast<double>(scan) / actualRate);
      rows += cell;
      const double* samples = &data[row * numChannels];
      for (size_t channel = 0; channel < numChannels; ++channel) {
        std::snprintf(cell, sizeof(cell), ",%.9g", samples[channel]);
        rows += cell;
      }
      rows += "\n";
      // A skipped scan is counted once, by its first channel holding ZEL_DUMMY_VALUE.
      if (samples[0] == ZEL_DUMMY_VALUE) {
        ++counts.skipped;
      }
    }
    csv.Write(rows);
    counts.scans += take;
    auto now = std::chrono::steady_clock::now();
    // lastRead ends the elapsed time in the final status, so the time spent stopping does not
    // lower the rate shown.
    lastRead = now;
    if (showStatus && now - lastStatus >= kStatusInterval) {
      PrintStatus(counts, std::chrono::duration<double>(now - began).count(), false);
      lastStatus = now;
    }
  }
  // Disarmed before the stop, so the watcher thread and this thread do not both stop the stream.
  stopper.Disarm();
  // The stream is always stopped before any error is reported. A read failure is reported ahead of
  // the stop's own code.
  int stopCode = ZEL_eStreamStop(device.Handle());
  if (showStatus) {
    PrintStatus(counts, std::chrono::duration<double>(lastRead - began).count(), true);
  }
  Check(failure, "reading the stream");
  Check(stopCode, "stopping the stream");
  return 0;
}

}  // namespace zelcli
