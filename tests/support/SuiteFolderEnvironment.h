#ifndef ZEL_TESTS_SUPPORT_SUITEFOLDERENVIRONMENT_H
#define ZEL_TESTS_SUPPORT_SUITEFOLDERENVIRONMENT_H

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "support/TempDir.h"

namespace testsupport {

// What a test program against simulated devices sets once for all its
// tests: a folder of its own for the debug log and the files its keys point
// at, and our constants file from the source tree. A program derives from it
// for its own keys, calling this SetUp first.
class SuiteFolderEnvironment : public ::testing::Environment {
 public:
  explicit SuiteFolderEnvironment(std::string prefix) : prefix(std::move(prefix)) {}

  void SetUp() override {
    folder.reset(new TempDir(prefix));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, File("zel.log").c_str()));
    std::string constants = std::string(ZEL_TEST_SOURCE_DIR) + "/data/zel_constants.json";
    ASSERT_EQ(0, ZEL_LoadConstantsFromFile(constants.c_str()));
  }
  void TearDown() override { folder.reset(); }

  const std::string& Dir() const { return folder->path; }
  std::string File(const std::string& name) const { return folder->File(name); }

  // Points the specific-IPs list (which searches use, broadcasting being
  // off) at a fresh file of the folder holding these addresses.
  void SetSpecificIPs(const std::vector<std::string>& addresses) {
    std::string path = File("specific_ips_" + std::to_string(++numSpecificIPsFiles) + ".txt");
    std::ofstream file(path);
    for (const std::string& address : addresses) {
      file << address << "\n";
    }
    file.close();
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_SPECIFIC_IPS_FILE, path.c_str()));
  }

 private:
  std::string prefix;
  std::unique_ptr<TempDir> folder;
  int numSpecificIPsFiles = 0;
};

}  // namespace testsupport

#endif
