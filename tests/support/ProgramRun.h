#ifndef ZEL_TESTS_SUPPORT_PROGRAMRUN_H
#define ZEL_TESTS_SUPPORT_PROGRAMRUN_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

extern char** environ;

namespace testsupport {

// A program run from a test with nothing on its standard input and its standard output and error in
// files of a folder, so that neither can fill a pipe and stall it.
class ProgramRun {
 public:
  // Where the standard error goes: a file, or a terminal (a pseudo-terminal this object reads), for
  // what a program shows only to a person.
  enum class Stderr { kFile, kTerminal };

  // Starts `program`; its outputs go to `folder`/<tag>.out and <tag>.err.
  ProgramRun(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
             const std::string& tag, Stderr stderrTo = Stderr::kFile)
      : outPath(folder + "/" + tag + ".out"), errPath(folder + "/" + tag + ".err") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (stderrTo == Stderr::kTerminal) {
      terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      EXPECT_GE(terminal, 0);
      EXPECT_EQ(0, grantpt(terminal));
      EXPECT_EQ(0, unlockpt(terminal));
      const char* name = ptsname(terminal);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, name == nullptr ? "/dev/null" : name,
                                       O_WRONLY | O_NOCTTY, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(0, posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)) << program;
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) {
      child.reset(new ChildProcess(pid));
    }
  }
  ~ProgramRun() {
    child.reset();
    if (terminal >= 0) {
      close(terminal);
    }
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Waits at most boundMs for the end (the program is killed by its pid otherwise, and the status is
  // then -1). True when it ended in time.
  bool Wait(int boundMs) {
    if (!child) {
      return false;
    }
    status = child->WaitForExit(boundMs);
    child->Kill();
    return status != -1;
  }
  void Signal(int signal) {
    if (child) {
      child->Signal(signal);
    }
  }

  // After Wait: the exit code, or -1 when the program did not exit normally.
  int ExitCode() const { return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
  int Status() const { return status; }
  std::string Out() const { return ReadAll(outPath); }
  // Standard error; from a terminal, what it holds now (the program stalls once it is full, so read it
  // while it runs when it writes much).
  std::string Err() {
    if (terminal < 0) {
      return ReadAll(errPath);
    }
    pollfd ready{terminal, POLLIN, 0};
    char buffer[4096];
    ssize_t got = 0;
    while (poll(&ready, 1, 0) == 1 && (got = read(terminal, buffer, sizeof(buffer))) > 0) {
      terminalText.append(buffer, static_cast<size_t>(got));
    }
    return terminalText;
  }

 private:
  std::string outPath;
  std::string errPath;
  std::unique_ptr<ChildProcess> child;
  int status = -1;
  int terminal = -1;
  std::string terminalText;
};

}  // namespace testsupport

#endif
