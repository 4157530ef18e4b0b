#ifndef ZEL_BENCH_STREAMBENCHSUPPORT_H
#define ZEL_BENCH_STREAMBENCHSUPPORT_H

// What the streaming benchmarks share: the simulated devices in a child process (so the benchmark
// process's CPU time is the library's alone), CPU and load accounting, and the library's hermetic set-up.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "zelsim/SimCalibration.h"

namespace streambench {

using Clock = std::chrono::steady_clock;

// ------------------------------------------------------------------ the simulated devices' process

// A child on the other end of a socket pair: it answers one line with one line. A socket rather than
// pipes so a write to a child that died fails with EPIPE instead of raising SIGPIPE, which the
// library's handler would turn into closing every device.
inline bool SendLine(int fd, const std::string& line) {
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to the next newline (kept in pending for the next call); "" on timeout or end of file.
inline std::string ReceiveLine(int fd, std::string& pending, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (pending.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 200) <= 0) {
      continue;
    }
    char buffer[512];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
  }
  const std::size_t end = pending.find('\n');
  if (end == std::string::npos) {
    return "";
  }
  std::string line = pending.substr(0, end);
  pending.erase(0, end + 1);
  return line;
}

// Child side, first thing: dies with the parent, and keeps SIGTERM for ServeSimChild (blocked before
// the simulator's threads inherit the mask). False when the parent is already gone.
inline bool EnterSimChild() {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  return getppid() != 1;
}

// Child side: sends firstLine (the devices' addresses, or "error ..."), then answers each request line
// with answer(request) until SIGTERM or the parent's end closes.
inline int ServeSimChild(int fd, const std::string& firstLine,
                         const std::function<std::string(const std::string&)>& answer) {
  if (!SendLine(fd, firstLine + "\n")) {
    return 1;
  }
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  const int termFd = signalfd(-1, &term, SFD_CLOEXEC);
  std::string pending;
  for (;;) {
    pollfd entries[2] = {{fd, POLLIN, 0}, {termFd, POLLIN, 0}};
    if (poll(entries, termFd >= 0 ? 2 : 1, 1000) < 0) {
      continue;
    }
    if (termFd >= 0 && (entries[1].revents & POLLIN) != 0) {
      break;
    }
    if ((entries[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      continue;
    }
    char buffer[512];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string request = pending.substr(0, end);
      pending.erase(0, end + 1);
      SendLine(fd, answer(request) + "\n");
    }
  }
  if (termFd >= 0) {
    close(termFd);
  }
  return 0;
}

// Parent side: this program started again as `program flag fd`, stopped by its pid.
class SimChildProcess {
 public:
  // Starts the child and waits (bounded) for its first line (FirstLine()); false with Error() set when
  // it did not come or began with "error".
  bool Start(const char* program, const char* flag) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      error_ = "socketpair failed";
      return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      error_ = "fork failed";
      return false;
    }
    if (pid == 0) {
      close(fds[0]);
      fcntl(fds[1], F_SETFD, 0);  // the child's end survives exec
      const std::string fd = std::to_string(fds[1]);
      execl("/proc/self/exe", program, flag, fd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    pid_ = pid;
    fd_ = fds[0];
    firstLine_ = ReceiveLine(fd_, pending_, std::chrono::seconds(10));
    if (firstLine_.empty() || firstLine_.rfind("error", 0) == 0) {
      error_ = firstLine_.empty() ? "the simulator did not start" : firstLine_;
      return false;
    }
    return true;
  }

  // One request, one answer; "" when the child did not answer within the timeout.
  std::string Request(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (fd_ < 0 || !SendLine(fd_, line + "\n")) {
      return "";
    }
    return ReceiveLine(fd_, pending_, timeout);
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        usleep(10000);
      }
      pid_ = -1;
    }
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

  bool Running() const { return pid_ > 0 && error_.empty(); }
  const std::string& FirstLine() const { return firstLine_; }
  const std::string& Error() const { return error_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string pending_;
  std::string firstLine_;
  std::string error_;
};

// ------------------------------------------------------------------ measuring

inline double Seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Times this process's threads went to sleep and were woken again (voluntary context switches).
inline double Wakeups() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_nvcsw);
}

// Seconds per run: ZEL_BENCH_STREAM_SECONDS, else 10.
inline double RunSeconds() {
  const char* text = getenv("ZEL_BENCH_STREAM_SECONDS");
  const double seconds = text != nullptr ? atof(text) : 10.0;
  return seconds > 0 ? seconds : 10.0;
}

inline double LoadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// CPU seconds of every thread of this process by thread id (schedstat's nanoseconds where the kernel
// keeps them, else user + system clock ticks).
inline std::map<int, double> ThreadCpu() {
  std::map<int, double> cpu;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) {
    return cpu;
  }
  static const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  while (dirent* entry = readdir(dir)) {
    const int tid = atoi(entry->d_name);
    if (tid <= 0) {
      continue;
    }
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    if (FILE* f = fopen((base + "/schedstat").c_str(), "r")) {
      unsigned long long ns = 0;
      const bool ok = fscanf(f, "%llu", &ns) == 1;
      fclose(f);
      if (ok) {
        cpu[tid] = static_cast<double>(ns) * 1e-9;
        continue;
      }
    }
    if (FILE* f = fopen((base + "/stat").c_str(), "r")) {
      char text[1024] = {0};
      const std::size_t got = fread(text, 1, sizeof text - 1, f);
      fclose(f);
      text[got] = 0;
      // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
      const char* rest = strrchr(text, ')');
      unsigned long long utime = 0;
      unsigned long long stime = 0;
      if (rest != nullptr &&
          sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) == 2) {
        cpu[tid] = static_cast<double>(utime + stime) / tick;
      }
    }
  }
  closedir(dir);
  return cpu;
}

// ------------------------------------------------------------------ the Heron's stream-in values

// What the library must make of a raw code on a +-10 V Heron input with the device's HS 10 V
// constants (PSlope, NSlope, Center), computed in float as the device's conversion is.
inline double HeronVolts(uint16_t code) {
  const float* set = zelsim::SimCalibration::kHeronFactory;
  const float value = static_cast<float>(code);
  const float volts = value < set[2] ? (set[2] - value) * set[1] : (value - set[2]) * set[0];
  return static_cast<double>(volts);
}

// Expected volts for every code, so checking a value is one look-up.
inline const std::vector<double>& VoltsTable() {
  static const std::vector<double> table = [] {
    std::vector<double> t(65536);
    for (unsigned code = 0; code < 65536; ++code) {
      t[code] = HeronVolts(static_cast<uint16_t>(code));
    }
    return t;
  }();
  return table;
}

// ------------------------------------------------------------------ the library, hermetic

// A temporary folder for the library's files, made once per process; RemoveTempDir takes it away with
// the two files the library may have left.
inline std::string& TempDirName() {
  static std::string dir;
  return dir;
}

inline std::string TempDir() {
  std::string& dir = TempDirName();
  if (dir.empty()) {
    std::string name = "/tmp/zel_stream_bench_XXXXXX";
    dir = mkdtemp(name.data()) != nullptr ? name : "/tmp";
  }
  return dir;
}

inline void RemoveTempDir() {
  const std::string dir = TempDirName();
  if (!dir.empty() && dir != "/tmp") {
    unlink((dir + "/zel.log").c_str());
    unlink((dir + "/auto_ips.json").c_str());
    rmdir(dir.c_str());
  }
}

// The log and auto-IPs files in the temporary folder, the constants from the source tree, no broadcast.
inline bool ConfigureLibrary() {
  static const bool ok = [] {
    const std::string constants = std::string(ZEL_SOURCE_DIR) + "/data/zel_constants.json";
    return ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, (TempDir() + "/zel.log").c_str()) == 0 &&
           ZEL_WriteLibraryConfigStringS(ZEL_AUTO_IPS_FILE, (TempDir() + "/auto_ips.json").c_str()) == 0 &&
           ZEL_LoadConstantsFromFile(constants.c_str()) == 0 &&
           ZEL_WriteLibraryConfigS(ZEL_SCAN_INADDR_BROADCAST_ENABLED, 0) == 0;
  }();
  return ok;
}

}  // namespace streambench

#endif  // ZEL_BENCH_STREAMBENCHSUPPORT_H
