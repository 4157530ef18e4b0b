#ifndef ZEL_TESTS_SUPPORT_TEMPDIR_H
#define ZEL_TESTS_SUPPORT_TEMPDIR_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>

namespace testsupport {

// A folder of the test's own under /tmp, removed with everything in it when
// the test ends, so file keys never point at the installed data directory.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "zel_test") {
    std::string pattern = "/tmp/" + prefix + "_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      ADD_FAILURE() << "could not create " << pattern;
    }
    path = pattern;
  }
  ~TempDir() {
    // The library's threads may still be writing its log or its network
    // state here until it unloads: a file made during the removal makes one
    // pass fail, so try a few times.
    for (int attempt = 0; attempt < 20; ++attempt) {
      std::error_code error;
      std::filesystem::remove_all(path, error);
      if (!error) {
        return;
      }
      usleep(20000);
    }
    ADD_FAILURE() << "could not remove " << path;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path of a file in the folder.
  std::string File(const std::string& name) const { return path + "/" + name; }

  // Writes a file in the folder and returns its path.
  std::string Write(const std::string& name, const std::string& content) const {
    std::string file = File(name);
    std::ofstream(file) << content;
    return file;
  }

  std::string path;
};

// A TempDir that the child of a "threadsafe" death test finds too: such a
// child runs the test again from the start, so it takes the parent's folder
// from the environment instead of making one of its own.
class DeathTestDir {
 public:
  explicit DeathTestDir(const std::string& name) : variable("ZEL_DEATH_TEST_DIR_" + name) {
    const char* inherited = getenv(variable.c_str());
    if (inherited != nullptr) {
      path = inherited;
      return;
    }
    owned.reset(new TempDir(name));
    path = owned->path;
    setenv(variable.c_str(), path.c_str(), 1);
  }
  ~DeathTestDir() {
    if (owned) {
      unsetenv(variable.c_str());
    }
  }
  DeathTestDir(const DeathTestDir&) = delete;
  DeathTestDir& operator=(const DeathTestDir&) = delete;

  std::string path;

 private:
  std::string variable;
  std::unique_ptr<TempDir> owned;
};

inline std::string ReadAll(const std::string& file) {
  std::ifstream in(file);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace testsupport

#endif
