// A USB device handed between processes: each probe (tests/support/RegistryProbe.cpp)
// is a library instance of its own on this test's emulated bus, which it
// reaches through the inherited preload library and bus folder; the probes of
// one test share a heartbeat port and a lock folder of their own.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/ZELDev.h"
#include "support/RegistryProbeProcess.h"
#include "support/UsbLibraryTest.h"
#include "support/WaitUntil.h"

namespace {

using testsupport::RegistryProbeProcess;

// The registry's own times: a heartbeat every 2 s and an RPC time-out of 1 s;
// the margin absorbs a loaded machine.
const int kRpcTimeoutMs = 1000;
const int kRegisterBoundMs = 2000 + kRpcTimeoutMs + 4000;
// A holder that got its device back answers on its next use; each use that
// finds the device still held may wait one RPC time-out for the asked process.
const int kExitBoundMs = 5000;
const int kHandBackBoundMs = 5 * kRpcTimeoutMs + 5000;

// "<word> <code> <value>" as the probe answers open and read.
struct Answer {
  std::string word;
  int code = -1;
  long long value = -1;
};

Answer Parse(const std::string& line) {
  Answer answer;
  std::istringstream words(line);
  words >> answer.word >> answer.code >> answer.value;
  return answer;
}

class UsbHandOverTest : public testsupport::UsbLibraryTest {
 protected:
  void SetUp() override {
    UsbLibraryTest::SetUp();
    PlugDevices(1, "heron");
    serial = Dev(0).Serial();
  }

  std::unique_ptr<RegistryProbeProcess> Start(bool rpcEnabled) {
    std::unique_ptr<RegistryProbeProcess> probe(
        new RegistryProbeProcess(ZEL_REGISTRY_PROBE, port, folder.path, rpcEnabled, kRpcTimeoutMs));
    EXPECT_EQ("ready 0", probe->Ready());
    return probe;
  }
  static Answer Open(RegistryProbeProcess& probe, int mode) {
    return Parse(probe.Ask("open " + std::to_string(mode)));
  }
  static Answer Read(RegistryProbeProcess& probe) { return Parse(probe.Ask("read")); }
  static std::string Logs(RegistryProbeProcess& holder, RegistryProbeProcess& asker) {
    return "\n-- holder's log:\n" + holder.Log() + "\n-- asker's log:\n" + asker.Log();
  }

  // Holder A opens in auto-yield mode and uses the device; asker B, once both
  // see each other, opens it in normal mode and gets it.
  void HandOver(RegistryProbeProcess& holder, RegistryProbeProcess& asker) {
    ASSERT_TRUE(RegistryProbeProcess::AllSeeEachOther({&holder, &asker}, kRegisterBoundMs));
    ASSERT_EQ(0, Open(holder, ZEL_MODE_AUTO_YIELD).code);
    Answer held = Read(holder);
    ASSERT_EQ(0, held.code);
    ASSERT_EQ(serial, held.value);

    Answer opened = Open(asker, ZEL_MODE_NORMAL);
    ASSERT_EQ(0, opened.code) << Logs(holder, asker);
    Answer read = Read(asker);
    EXPECT_EQ(0, read.code) << Logs(holder, asker);
    EXPECT_EQ(serial, read.value);
  }

  int port = testsupport::FreeLoopbackPort();
  long long serial = 0;
};

TEST_F(UsbHandOverTest, AutoYieldHolderHandsTheDeviceToTheAsker) {
  std::unique_ptr<RegistryProbeProcess> holder = Start(true);
  std::unique_ptr<RegistryProbeProcess> asker = Start(true);
  HandOver(*holder, *asker);
  if (HasFatalFailure()) {
    return;
  }
  // The holder's handle stays valid; its use searches for the device again,
  // and the asker, which opened in normal mode, keeps it: 1240 tells why.
  EXPECT_EQ(ZELE_DEVICE_HANDED_OVER, Read(*holder).code) << Logs(*holder, *asker);
  EXPECT_EQ(0, Read(*asker).code);
  EXPECT_EQ("closed 0", holder->Ask("close"));
  EXPECT_EQ(0, Read(*asker).code);
  EXPECT_EQ("closed 0", asker->Ask("close"));
  // Both unload cleanly with their hand-over services running.
  for (RegistryProbeProcess* probe : {holder.get(), asker.get()}) {
    EXPECT_EQ("bye", probe->Ask("exit"));
    EXPECT_EQ(0, probe->Process().WaitForExit(kExitBoundMs));
  }
}

TEST_F(UsbHandOverTest, HolderGetsTheDeviceBackOnUseOnceTheAskerCloses) {
  std::unique_ptr<RegistryProbeProcess> holder = Start(true);
  std::unique_ptr<RegistryProbeProcess> asker = Start(true);
  HandOver(*holder, *asker);
  if (HasFatalFailure()) {
    return;
  }
  EXPECT_EQ("closed 0", asker->Ask("close"));
  // The auto-yield handle searches the bus afresh on each use.
  Answer back =
      testsupport::PollUntil([&]() { return Read(*holder); },
                             [](const Answer& answer) { return answer.code == 0; }, kHandBackBoundMs, 100);
  EXPECT_EQ(0, back.code) << Logs(*holder, *asker);
  EXPECT_EQ(serial, back.value);
  EXPECT_EQ("closed 0", holder->Ask("close"));
}

// A holder that does not yield, or that no one can ask: the asker is refused
// with 1230 and the holder keeps using the device.
struct KeepCase {
  const char* name;
  int holderMode;
  bool holderRpc;
  bool askerRpc;
  // The refusal's text names the holder (it answered the asker).
  bool namesHolder;
};

void PrintTo(const KeepCase& c, std::ostream* out) {
  *out << c.name;
}

class UsbHandOverRefusedTest : public UsbHandOverTest, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(UsbHandOverRefusedTest, AskerIsRefusedAndTheHolderKeepsTheDevice) {
  const KeepCase& c = GetParam();
  std::unique_ptr<RegistryProbeProcess> holder = Start(c.holderRpc);
  std::unique_ptr<RegistryProbeProcess> asker = Start(c.askerRpc);
  if (c.holderRpc && c.askerRpc) {
    ASSERT_TRUE(RegistryProbeProcess::AllSeeEachOther({holder.get(), asker.get()}, kRegisterBoundMs));
  }
  ASSERT_EQ(0, Open(*holder, c.holderMode).code);
  ASSERT_EQ(0, Read(*holder).code);

  EXPECT_EQ(ZELE_DEVICE_HELD_ELSEWHERE, Open(*asker, ZEL_MODE_NORMAL).code) << Logs(*holder, *asker);
  std::string text = asker->Ask("text " + std::to_string(ZELE_DEVICE_HELD_ELSEWHERE));
  const std::string holderPid = "(pid " + std::to_string(holder->Pid()) + ")";
  if (c.namesHolder) {
    EXPECT_NE(std::string::npos, text.find(holderPid)) << text;
    EXPECT_NE(std::string::npos, text.find("has claimed USB connection to")) << text;
  } else {
    EXPECT_EQ(std::string::npos, text.find(holderPid)) << text;
  }

  Answer kept = Read(*holder);
  EXPECT_EQ(0, kept.code) << Logs(*holder, *asker);
  EXPECT_EQ(serial, kept.value);
  EXPECT_EQ("closed 0", holder->Ask("close"));
}

INSTANTIATE_TEST_SUITE_P(Cases, UsbHandOverRefusedTest,
                         ::testing::Values(KeepCase{"HolderInNormalMode", ZEL_MODE_NORMAL, true, true, true},
                                           KeepCase{"AskerWithoutRpc", ZEL_MODE_AUTO_YIELD, true, false, false},
                                           KeepCase{"HolderWithoutRpc", ZEL_MODE_AUTO_YIELD, false, true, false},
                                           KeepCase{"NeitherWithRpc", ZEL_MODE_AUTO_YIELD, false, false, false}),
                         [](const ::testing::TestParamInfo<KeepCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
