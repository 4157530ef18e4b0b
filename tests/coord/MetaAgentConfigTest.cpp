// The registry agent of this test process, driven by the configuration keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "include/ZelmarkDaq.h"
#include "os_indep/coord/ZKMetaAgent.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"
#include "posix/NamedMutexGuard.h"
#include "support/RegistryProbeProcess.h"
#include "support/TempDir.h"

namespace {

int Search() {
  int found = 0;
  return ZEL_ListAll(ZEL_dtANY, ZEL_ctETHERNET, &found, nullptr, nullptr, nullptr, nullptr);
}

class MetaAgentConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NamedMutexGuard::SetLockDirectory(folder.path);
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, folder.File("zel.log").c_str()));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_AUTO_IPS_FILE, folder.File("auto_ips.json").c_str()));
    ASSERT_EQ(0,
              ZEL_WriteLibraryConfigStringS(ZEL_SPECIFIC_IPS_FILE, folder.Write("specific_ips.txt", "").c_str()));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_SCAN_INADDR_BROADCAST_ENABLED, 0));
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEEP_SEARCH_ENABLED, 0));
  }
  void TearDown() override {
    ZEL_WriteLibraryConfigS(ZEL_RPC_ENABLE, 0);
    NamedMutexGuard::SetLockDirectory("");
  }
  DeviceFactory& Factory() { return *PlatformFactory::GetPlatform()->GetDeviceFactory(); }

  testsupport::TempDir folder{"zel_coord_config"};
};

// One test: the agent starts once per process, with the values written
// before the first search, and follows the keys from then on.
TEST_F(MetaAgentConfigTest, TheKeysStartStopAndRetuneTheAgent) {
  const int firstPort = testsupport::FreeLoopbackPort();
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_RPC_HEARTBEAT_PORT, firstPort));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_RPC_TIMEOUT_MS, 700));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_RPC_ENABLE, 1));
  // Nothing runs before a search needs it.
  EXPECT_FALSE(Factory().IsMetaAgentRunning());
  EXPECT_FALSE(testsupport::AcceptsLoopbackConnections(firstPort));

  ASSERT_EQ(0, Search());
  ASSERT_TRUE(Factory().IsMetaAgentRunning());
  ZKMetaAgent& agent = Factory().GetMetaAgent();
  EXPECT_EQ(firstPort, agent.GetHeartbeatPort());
  EXPECT_EQ(700, agent.GetTimeout());
  EXPECT_TRUE(agent.IsAnchor());
  EXPECT_TRUE(testsupport::AcceptsLoopbackConnections(firstPort));
  EXPECT_EQ(static_cast<uint32_t>(getpid()), agent.GetOwnDescription().process_id());
  EXPECT_EQ(1u, agent.GetProcessDescriptions().process_descriptions().count(static_cast<uint32_t>(getpid())));
  // Without a hand-over service no holder is ever found.
  zelmark::ProcessDescription holder;
  zelmark::DeviceResult result;
  EXPECT_FALSE(agent.GetProcessAndDevice(1, 7, &holder, &result));

  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_RPC_TIMEOUT_MS, 300));
  EXPECT_EQ(300, agent.GetTimeout());
  const int secondPort = testsupport::FreeLoopbackPort();
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_RPC_HEARTBEAT_PORT, secondPort));
  EXPECT_EQ(secondPort, agent.GetHeartbeatPort());

  // Disabling stops it at once; a search then leaves it stopped.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_RPC_ENABLE, 0));
  EXPECT_FALSE(Factory().IsMetaAgentRunning());
  EXPECT_FALSE(testsupport::AcceptsLoopbackConnections(firstPort));
  ASSERT_EQ(0, Search());
  EXPECT_FALSE(Factory().IsMetaAgentRunning());

  // Enabling starts it again, on the port written meanwhile.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_RPC_ENABLE, 1));
  EXPECT_TRUE(Factory().IsMetaAgentRunning());
  EXPECT_TRUE(agent.IsAnchor());
  EXPECT_TRUE(testsupport::AcceptsLoopbackConnections(secondPort));
  EXPECT_FALSE(testsupport::AcceptsLoopbackConnections(firstPort));
}

}  // namespace
