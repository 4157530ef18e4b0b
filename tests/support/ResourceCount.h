#ifndef ZEL_TESTS_SUPPORT_RESOURCECOUNT_H
#define ZEL_TESTS_SUPPORT_RESOURCECOUNT_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/WaitUntil.h"

// Open file descriptors and threads of this process, from /proc/self, so a
// suite that opens and closes devices can prove it left nothing behind: a
// socket, pipe, USB file or thread still there after the last close fails
// the program.
namespace zel {
namespace test {

struct ResourceCount {
  // descriptor -> what it refers to (a path, "socket:[...]", "pipe:[...]", ...)
  std::map<int, std::string> descriptors;
  int threads = 0;

  static ResourceCount Now() {
    ResourceCount count;
    // The directory stream itself holds a descriptor: left out below.
    DIR* fdDir = opendir("/proc/self/fd");
    if (fdDir != nullptr) {
      int own = dirfd(fdDir);
      while (dirent* entry = readdir(fdDir)) {
        if (entry->d_name[0] == '.') {
          continue;
        }
        int fd = atoi(entry->d_name);
        if (fd == own) {
          continue;
        }
        char target[512] = {0};
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
        count.descriptors[fd] = length > 0 ? std::string(target, static_cast<size_t>(length)) : "?";
      }
      closedir(fdDir);
    }
    DIR* taskDir = opendir("/proc/self/task");
    if (taskDir != nullptr) {
      while (dirent* entry = readdir(taskDir)) {
        if (entry->d_name[0] != '.') {
          ++count.threads;
        }
      }
      closedir(taskDir);
    }
    return count;
  }

  int Descriptors() const { return static_cast<int>(descriptors.size()); }
  // Sockets are what a connection could leak. The debug log's file comes and
  // goes with its writer thread, so suites that count connections count these.
  int Sockets() const {
    int count = 0;
    for (const auto& fd : descriptors) {
      count += fd.second.compare(0, 7, "socket:") == 0;
    }
    return count;
  }

  // Descriptors open now that were not open in `before`, less the ignored
  // ones and those numbered in `kept`.
  std::vector<std::string> NewDescriptors(const ResourceCount& before,
                                          const std::function<bool(const std::string&)>& ignored,
                                          const std::vector<int>& kept = {}) const {
    std::vector<std::string> added;
    for (const auto& fd : descriptors) {
      auto old = before.descriptors.find(fd.first);
      bool isKept = std::find(kept.begin(), kept.end(), fd.first) != kept.end();
      if ((old == before.descriptors.end() || old->second != fd.second) && !(ignored && ignored(fd.second)) &&
          !isKept) {
        added.push_back(std::to_string(fd.first) + " -> " + fd.second);
      }
    }
    return added;
  }
};

// Compares the counts before the first test and after the last one of a test
// program. Threads that end on their own (the logger's writer after its idle
// spell) are waited for, within a bound. `warmUp` creates what lives for the
// whole process on purpose (configuration store, logger, registry) before
// the first count; `ignored` names descriptors that may stay open by design
// (the debug log file).
class ResourceLeakEnvironment : public ::testing::Environment {
 public:
  // `lifetimeThreads` counts threads started during the suite that live
  // until the library unloads by design (none when null);
  // `lifetimeDescriptors` numbers the descriptors that live with them.
  explicit ResourceLeakEnvironment(std::function<void()> warmUp = nullptr,
                                   std::function<bool(const std::string&)> ignored = nullptr, int settleMs = 10000,
                                   std::function<int()> lifetimeThreads = nullptr,
                                   std::function<std::vector<int>()> lifetimeDescriptors = nullptr)
      : warmUp(std::move(warmUp)),
        ignored(std::move(ignored)),
        settleMs(settleMs),
        lifetimeThreads(std::move(lifetimeThreads)),
        lifetimeDescriptors(std::move(lifetimeDescriptors)) {}

  void SetUp() override {
    // A sanitizer's runtime starts a helper thread of its own along with the
    // first thread of the program: that one is not ours to count.
    std::thread([]() {}).join();
    if (warmUp) {
      warmUp();
    }
    before = ResourceCount::Now();
  }

  void TearDown() override {
    auto allowed = [this]() { return before.threads + (lifetimeThreads ? lifetimeThreads() : 0); };
    auto kept = [this]() { return lifetimeDescriptors ? lifetimeDescriptors() : std::vector<int>(); };
    ResourceCount after = testsupport::PollUntil(
        &ResourceCount::Now,
        [&](const ResourceCount& now) {
          return now.threads <= allowed() && now.NewDescriptors(before, ignored, kept()).empty();
        },
        settleMs);
    EXPECT_LE(after.threads, allowed()) << "threads left running after the suite";
    std::vector<std::string> added = after.NewDescriptors(before, ignored, kept());
    EXPECT_TRUE(added.empty()) << "descriptors left open after the suite: " << ::testing::PrintToString(added);
  }

 private:
  std::function<void()> warmUp;
  std::function<bool(const std::string&)> ignored;
  int settleMs;
  std::function<int()> lifetimeThreads;
  std::function<std::vector<int>()> lifetimeDescriptors;
  ResourceCount before;
};

}  // namespace test
}  // namespace zel

#endif
