// Opens in this program that name no demo device search the network: keep
// them on files of their own, with broadcasting and deep search off, so
// nothing leaves loopback and no installed address list takes part.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "include/ZelmarkDaq.h"

namespace {

class NetworkIsolation : public ::testing::Environment {
 public:
  void SetUp() override {
    char dir[] = "/tmp/zel_registry_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    tempDir = dir;
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_SCAN_INADDR_BROADCAST_ENABLED, 0));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEEP_SEARCH_ENABLED, 0));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_AUTO_IPS_FILE, (tempDir + "/auto_ips.json").c_str()));
    std::string specificIPs = tempDir + "/specific_ips.txt";
    std::ofstream(specificIPs).close();
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_SPECIFIC_IPS_FILE, specificIPs.c_str()));
  }
  void TearDown() override {
    std::string command = "rm -rf '" + tempDir + "'";
    EXPECT_EQ(0, system(command.c_str()));
  }

 private:
  std::string tempDir;
};

::testing::Environment* const kIsolation = ::testing::AddGlobalTestEnvironment(new NetworkIsolation);

}  // namespace
