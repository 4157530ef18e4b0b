/*
 * Tests the exposed-function frame macro: a thrown int becomes the return value, out-of-memory
 * maps to its own code silently, and every other exception maps to ZELE_UNKNOWN_ERROR with exactly
 * one line on stderr. Two more tests check calls made after the library's singletons are torn
 * down: they must be refused with codes and print nothing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/interprocess/exceptions.hpp>
#include <boost/thread/exceptions.hpp>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "api/ApiFrame.h"

namespace {

// The body returns 0, so any other result comes from the frame's exception handling.
template <class Thrower>
int CallFramed(Thrower thrower) {
  ZEL_EXPOSED_FRAME({
    thrower();
    return 0;
  });
}

struct FrameCase {
  const char* name;
  std::function<void()> thrower;
  int expectedCode;
  const char* expectedStderrPrefix;  // nullptr: nothing may be printed
};

// Thrown ints pass through unchanged whether they are error or warning codes; only the kinds given
// a prefix may print.
TEST(ApiFrame, MapsEveryKindOfExceptionToItsCode) {
  const FrameCase cases[] = {
      {"nothing", [] {}, 0, nullptr},
      {"error code", [] { throw 1224; }, 1224, nullptr},
      {"warning code", [] { throw 201; }, 201, nullptr},
      {"out of memory", [] { throw std::bad_alloc(); }, ZELE_OUT_OF_MEMORY, nullptr},
      {"interprocess", [] { throw boost::interprocess::interprocess_exception("sem busy"); }, ZELE_UNKNOWN_ERROR,
       "interprocess_exception: sem busy\n"},
      {"thread resource", [] { throw boost::thread_resource_error(EAGAIN, "no threads"); }, ZELE_UNKNOWN_ERROR,
       "error - boost::exception_detail::clone_impl<boost::exception_detail::error_info_injector<boost::"
       "thread_resource_error> >: "},
      {"std exception", [] { throw std::runtime_error("boom"); }, ZELE_UNKNOWN_ERROR,
       "unknown error - api/ExposedAPI: "},
      {"anything else", [] { throw 2.5; }, ZELE_UNKNOWN_ERROR, "unknown error - api/ExposedAPI: "},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    int code = CallFramed(c.thrower);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.expectedCode, code);
    if (c.expectedStderrPrefix == nullptr) {
      EXPECT_EQ("", printed);
    } else {
      // rfind with position 0 can only match at the start, so a result of 0 means the output
      // begins with the prefix.
      EXPECT_EQ(0u, printed.rfind(c.expectedStderrPrefix, 0)) << printed;
      // Exactly one line.
      EXPECT_EQ(1, std::count(printed.begin(), printed.end(), '\n')) << printed;
    }
  }
}

TEST(ApiFrame, SetDoomedRefusesOnceDestroying) {
  // Teardown is process-wide and one-way, so it runs in a child process.
  EXPECT_EXIT(
      {
        SingletonDestroyerManager& manager = SingletonDestroyerManager::Get();
        manager.DestroyAll();
        int code = 0;
        try {
          // After DestroyAll, SetDoomed must throw ZELE_UNKNOWN_ERROR as an int, and even an empty
          // framed body must return that code; _exit then reports both checks through the child's
          // exit code alone.
          manager.SetDoomed(boost::shared_ptr<Logger>());
        } catch (int thrown) {
          code = thrown;
        }
        int afterTeardown = CallFramed([] {});
        _exit(code == ZELE_UNKNOWN_ERROR && afterTeardown == ZELE_UNKNOWN_ERROR ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Runs a small C program that loads the library, exits, and calls into it
// again after the library's teardown ran.
TEST(ApiFrame, CallsAfterTeardownReturn1221AndPrintNothing) {
  // 2>&1 folds the probe's stderr into the pipe, so anything the library prints is counted with
  // the probe's own lines.
  std::string command = std::string(ZEL_TEARDOWN_PROBE) + " " + ZEL_SHARED_LIBRARY_PATH + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  std::string output;
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) {
    output += buffer;
  }
  // pclose returns the wait status, which is 0 only when the probe exited with 0.
  int status = pclose(pipe);
  EXPECT_EQ(0, status) << output;
  // The code read before teardown must differ from 1221, and the three lines counted below must be
  // exactly the probe's own.
  EXPECT_EQ(std::string::npos, output.find("before-read:1221")) << output;
  EXPECT_NE(std::string::npos, output.find("before-read:")) << output;
  // Only our own lines: the library printed nothing while refusing.
  EXPECT_NE(std::string::npos, output.find("after-read:1221\nafter-log:1221\n")) << output;
  EXPECT_EQ(3, std::count(output.begin(), output.end(), '\n')) << output;
}

}  // namespace
