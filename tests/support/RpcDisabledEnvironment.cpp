// Linked into every test program but those that test the process registry
// or the configuration defaults: with RPC enabled (the library's default),
// the first search would start the registry agent on the fixed heartbeat
// port and elect an anchor among all test programs running at the time.
#include <gtest/gtest.h>

#include "include/ZelmarkDaq.h"

namespace {

class RpcDisabledEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_RPC_ENABLE, 0)); }
};

::testing::Environment* const kRpcDisabled = ::testing::AddGlobalTestEnvironment(new RpcDisabledEnvironment);

}  // namespace
