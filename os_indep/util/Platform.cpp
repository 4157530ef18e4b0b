/*
 * POSIX helpers for sockets and errno text, plus a one-descriptor poll that keeps a single
 * deadline and also wakes on the calling thread's stop token.
 */
#include "os_indep/util/Platform.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <chrono>

#include "os_indep/util/StopToken.h"

void Platform::CloseSocket(int fd) {
  close(fd);
}

std::string Platform::ErrnoText(int error) {
  char buffer[256] = {0};
  // The GNU strerror_r returns its text, which need not be in buffer.
  const char* text = strerror_r(error, buffer, sizeof(buffer));
  return text != nullptr ? std::string(text) : std::string();
}

int Platform::PollOne(int fd, short events, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // A zero or negative timeout gives a deadline of now, so poll runs once without waiting and then
  // returns 0.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  StopToken* stop = StopToken::Current();
  const int stopFd = stop != nullptr ? stop->GetFd() : -1;
  pollfd entries[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
  const nfds_t count = stopFd >= 0 ? 2 : 1;
  // Without a descriptor to wake it, a stop is looked for between steps.
  const long long stepMs = stop != nullptr && count == 1 ? 10 : -1;
  for (;;) {
    if (stop != nullptr && stop->IsRaised()) {
      errno = ECANCELED;
      return 0;
    }
    long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) {
      left = 0;
    }
    int ready = poll(entries, count, static_cast<int>(stepMs >= 0 && left > stepMs ? stepMs : left));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready < 0) {
      return ready;
    }
    if (entries[0].revents != 0) {
      return 1;
    }
    // With a 10 ms step and timeoutMs 25, poll waits about 10, then 10, then 5 ms, and only that
    // last time-out, with no more than one step left, returns 0. A wake on the stop descriptor
    // loops back to the stop check.
    if (ready == 0 && (stepMs < 0 || left <= stepMs)) {
      return 0;
    }
  }
}
