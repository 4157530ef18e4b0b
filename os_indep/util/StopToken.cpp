/*
 * Implements a stop flag paired with an event descriptor made lazily at the first wait, and
 * per-thread tracking of the current token. Raise and GetFd both take fdLock, so whichever of them
 * runs second signals the descriptor and a raise is never lost. WaitFor loops on the flag,
 * blocking in ppoll on the descriptor or, without one, sleeping in short steps. Scope swaps the
 * thread-local pointers in and puts the outer ones back when it ends.
 */
#include "os_indep/util/StopToken.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

thread_local StopToken* StopToken::current = nullptr;
thread_local std::shared_ptr<StopToken>* StopToken::currentShared = nullptr;

namespace {

// Without an event descriptor the flag is looked at this often.
const std::chrono::microseconds kFlagPollStep(10000);

// Never read: the descriptor stays readable for every later wait.
void Signal(int fd) {
  uint64_t one = 1;
  ssize_t written = write(fd, &one, sizeof(one));
  (void)written;
}

}  // namespace

StopToken::StopToken() = default;

StopToken::~StopToken() {
  int made = fd.load();
  if (made >= 0) {
    close(made);
  }
}

int StopToken::GetFd() const {
  int made = fd.load(std::memory_order_acquire);
  if (made >= 0) {
    return made;
  }
  std::lock_guard<std::mutex> lock(fdLock);
  // fdTried makes a failed eventfd stay failed: later calls return -1 without trying again.
  if (!fdTried) {
    fdTried = true;
    made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // A raise that came before the descriptor existed had nothing to signal, so the new descriptor
    // is signalled here.
    if (made >= 0 && IsRaised()) {
      Signal(made);
    }
    fd.store(made, std::memory_order_release);
  }
  return fd.load(std::memory_order_acquire);
}

void StopToken::Raise() {
  std::lock_guard<std::mutex> lock(fdLock);
  // The exchange turns a second raise into a no-op, so the descriptor is written at most once.
  if (raised.exchange(true, std::memory_order_acq_rel)) {
    return;
  }
  int made = fd.load(std::memory_order_acquire);
  if (made >= 0) {
    Signal(made);
  }
}

bool StopToken::WaitFor(std::chrono::microseconds duration) const {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + duration;
  while (!IsRaised()) {
    Clock::time_point now = Clock::now();
    if (now >= deadline) {
      // True means the whole duration passed without a raise.
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    int wakeFd = GetFd();
    if (wakeFd < 0) {
      std::this_thread::sleep_for(std::min(left, kFlagPollStep));
      continue;
    }
    pollfd entry{wakeFd, POLLIN, 0};
    // Splits the remaining microseconds into seconds and nanoseconds, e.g. 2500000 gives {2,
    // 500000000}.
    timespec wait{static_cast<time_t>(left.count() / 1000000), static_cast<long>(left.count() % 1000000) * 1000};
    // The result is not checked: a wake, a timeout or an interrupt all return to the loop test,
    // which checks the flag and the deadline again.
    ppoll(&entry, 1, &wait, nullptr);
  }
  return false;
}

std::shared_ptr<StopToken> StopToken::CurrentShared() {
  return currentShared != nullptr ? *currentShared : std::shared_ptr<StopToken>();
}

bool StopToken::SleepFor(std::chrono::microseconds duration) {
  if (current == nullptr) {
    std::this_thread::sleep_for(duration);
    return true;
  }
  return current->WaitFor(duration);
}

StopToken::Scope::Scope(std::shared_ptr<StopToken> token)
    : token(std::move(token)), outer(current), outerShared(currentShared) {
  current = this->token.get();
  currentShared = &this->token;
}

StopToken::Scope::~Scope() {
  // Scopes nest: the one outside becomes current again.
  current = outer;
  currentShared = outerShared;
}
