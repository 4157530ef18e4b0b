#ifndef ZEL_TESTS_SUPPORT_TEMPDIR_H
#define ZEL_TESTS_SUPPORT_TEMPDIR_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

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
    std::string command = "rm -rf '" + path + "'";
    if (system(command.c_str()) != 0) {
      ADD_FAILURE() << "could not remove " << path;
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Writes a file in the folder and returns its path.
  std::string Write(const std::string& name, const std::string& content) const {
    std::string file = path + "/" + name;
    std::ofstream(file) << content;
    return file;
  }

  std::string path;
};

inline std::string ReadAll(const std::string& file) {
  std::ifstream in(file);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace testsupport

#endif
