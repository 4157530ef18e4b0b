#ifndef ZEL_TESTS_SUPPORT_CHILDPROCESS_H
#define ZEL_TESTS_SUPPORT_CHILDPROCESS_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/WaitUntil.h"

extern char** environ;

namespace testsupport {

// A process the test started, stopped by its pid (SIGKILL) when the test is
// done with it, if it has not ended by then.
class ChildProcess {
 public:
  // Runs `program` with `arguments`, spoken to line by line: its standard
  // input and output are pipes to this object.
  ChildProcess(const char* program, const std::vector<std::string>& arguments) {
    int toChild[2];
    int fromChild[2];
    EXPECT_EQ(0, pipe2(toChild, O_CLOEXEC));
    EXPECT_EQ(0, pipe2(fromChild, O_CLOEXEC));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    EXPECT_EQ(0, posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ));
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    input = toChild[1];
    output = fromChild[0];
  }
  // Takes charge of a child the test forked itself.
  explicit ChildProcess(pid_t forked) : pid(forked) {}
  ~ChildProcess() {
    Kill();
    if (input >= 0) {
      close(input);
    }
    if (output >= 0) {
      close(output);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The child's next line, or "no line" when none came within the bound,
  // "closed" when its output ended first.
  std::string Line(int boundMs = 10000) {
    std::string line;
    while (line.empty() || line.back() != '\n') {
      pollfd ready{output, POLLIN, 0};
      if (poll(&ready, 1, boundMs) != 1) {
        return "no line";
      }
      char c = 0;
      if (read(output, &c, 1) != 1) {
        return "closed";
      }
      line += c;
    }
    return line;
  }
  void Say(const std::string& text) { EXPECT_GT(write(input, text.data(), text.size()), 0); }

  // The exit status (as waitpid gives it), or -1 when the child had not
  // ended within the bound.
  int WaitForExit(int boundMs) {
    int status = -1;
    WaitUntil(
        [&]() {
          int got = 0;
          if (waitpid(pid, &got, WNOHANG) != pid) {
            return false;
          }
          status = got;
          pid = -1;
          return true;
        },
        boundMs, 5);
    return status;
  }
  pid_t Pid() const { return pid; }
  // Sends a signal (SIGSTOP, SIGCONT, ...) to the child while it runs.
  void Signal(int signal) {
    if (pid > 0) {
      kill(pid, signal);
    }
  }
  void Kill() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }

 private:
  pid_t pid = -1;
  int input = -1;
  int output = -1;
};

}  // namespace testsupport

#endif
