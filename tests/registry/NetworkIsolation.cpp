// Opens in this program that name no demo device search the network: keep
// them on files of their own, with broadcasting and deep search off, so
// nothing leaves loopback and no installed address list takes part.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "include/ZelmarkDaq.h"
#include "support/TempDir.h"

namespace {

class NetworkIsolation : public ::testing::Environment {
 public:
  void SetUp() override {
    tempDir.reset(new testsupport::TempDir("zel_registry"));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_SCAN_INADDR_BROADCAST_ENABLED, 0));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEEP_SEARCH_ENABLED, 0));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_AUTO_IPS_FILE, tempDir->File("auto_ips.json").c_str()));
    std::string specificIPs = tempDir->Write("specific_ips.txt", "");
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_SPECIFIC_IPS_FILE, specificIPs.c_str()));
  }
  void TearDown() override { tempDir.reset(); }

 private:
  std::unique_ptr<testsupport::TempDir> tempDir;
};

::testing::Environment* const kIsolation = ::testing::AddGlobalTestEnvironment(new NetworkIsolation);

}  // namespace
