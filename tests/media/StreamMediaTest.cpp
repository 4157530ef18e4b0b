// Streaming in against a simulated Heron, written once and run over TCP (the
// stream port) and USB (the stream endpoint of the emulated bus): every value
// read is checked against the simulator's signal after calibration.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "media/StreamMediaFixture.h"
#include "os_indep/device/DeviceAttributeLoader.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/OpenAdapter.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/stream/StreamInNanny.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "zelsim/SimCalibration.h"
#include "zelsim/SimDevicesTest.h"
#include "zelsim/StreamSignal.h"

namespace {

using Clock = std::chrono::steady_clock;

class StreamMediaTest : public StreamMediaFixture, public ::testing::WithParamInterface<Medium> {
 protected:
  void StartDevice(const zelsim::SimDeviceConfig& config = zelsim::SimDeviceConfig()) {
    StartDeviceOver(GetParam(), config);
  }
};

const float* DeviceHeron10V() {
  return zelsim::SimCalibration::kHeronFactory;
}

// Five consecutive reads must each return exactly scansPerRead scans, and then a read after stop
// must report that the stream was stopped.
TEST_P(StreamMediaTest, ReadsEveryScanConvertedWithTheDevicesConstants) {
  StartDevice();
  std::vector<int> scanList = {0, 2, 4};
  double rate = 2000;
  const int scansPerRead = 200;
  // Three channels at 200 scans per read. The rate is passed by pointer, and the library writes
  // back the rate it actually uses, which must come back as 2000 unchanged.
  ASSERT_EQ(0, ZEL_eStreamStart(handle, scansPerRead, 3, scanList.data(), &rate));
  EXPECT_DOUBLE_EQ(2000, rate);
  // Values arrive interleaved by scan, so one read holds scansPerRead times the number of
  // channels: 200 × 3 = 600 doubles.
  std::vector<double> block(scansPerRead * scanList.size());
  for (int read = 0; read < 5; ++read) {
    int deviceBacklog = -1;
    int hostBacklog = -1;
    ASSERT_EQ(0, ZEL_eStreamRead(handle, block.data(), &deviceBacklog, &hostBacklog));
    EXPECT_GE(deviceBacklog, 0);
    EXPECT_GE(hostBacklog, 0);
    // Each read picks up the signal where the previous one stopped, so read k starts at scan k ×
    // 200 (0, 200, …, 800). ASSERT_NO_FATAL_FAILURE ends the loop at the first read whose values
    // disagree.
    ASSERT_NO_FATAL_FAILURE(
        ExpectSignal(block, scanList, static_cast<uint64_t>(read) * scansPerRead, DeviceHeron10V()));
  }
  ASSERT_EQ(0, ZEL_eStreamStop(handle));
  int deviceBacklog = 0;
  int hostBacklog = 0;
  // Once a stream has been stopped, a read reports ZELE_STREAM_STOPPED, not an error for a stream
  // that never ran.
  EXPECT_EQ(ZELE_STREAM_STOPPED, ZEL_eStreamRead(handle, block.data(), &deviceBacklog, &hostBacklog));
}

TEST_P(StreamMediaTest, WrenStreamsWithItsOwnConstants) {
  zelsim::SimDeviceConfig config;
  config.model = "wren";
  StartDevice(config);
  std::vector<int> scanList = {0, 2};
  double rate = 1000;
  // 100 scans of two channels fill the 200 values read below.
  ASSERT_EQ(0, ZEL_eStreamStart(handle, 100, 2, scanList.data(), &rate));
  std::vector<double> block(200);
  ASSERT_EQ(0, Read(block));
  const float* constants = zelsim::SimCalibration::kWrenFactory;
  for (size_t i = 0; i < block.size(); ++i) {
    // AIN0 and AIN1 each have a slope and an offset of their own.
    size_t pair = i % 2;
    // Value i belongs to scan i / 2 and to position i % 2 in the scan list. For i = 5: pair 1,
    // scan 2, the code comes from channel scanList[1] = 2, and volts = code × constants[2] +
    // constants[3]. The constants are indexed by position in the scan list, not by channel number.
    float code = zelsim::StreamSignal::Code(static_cast<uint16_t>(scanList[pair]), i / 2);
    float volts = code * constants[2 * pair] + constants[2 * pair + 1];
    ASSERT_NEAR(volts, block[i], 1e-5) << "value " << i;
  }
  EXPECT_EQ(0, ZEL_eStreamStop(handle));
}

TEST_P(StreamMediaTest, BlankFlashStreamsWithNominalConstantsAndSaysSo) {
  zelsim::SimDeviceConfig config;
  config.flash.blank = true;
  StartDevice(config);
  std::vector<int> scanList = {0, 2};
  double rate = 1000;
  // With blank flash, the start still succeeds but returns the warning
  // ZELE_DEFAULT_CALIBRATION_USED instead of 0. The read below shows the stream runs anyway.
  ASSERT_EQ(ZELE_DEFAULT_CALIBRATION_USED, ZEL_eStreamStart(handle, 100, 2, scanList.data(), &rate));
  std::vector<double> block(200);
  ASSERT_EQ(0, Read(block));
  // The values must match the nominal constants, not the factory table that DeviceHeron10V
  // returns.
  ExpectSignal(block, scanList, 0, kNominalHeron10V);
  char text[1024] = {0};
  // The buffer starts zeroed and is large enough for the message. The check only needs the message
  // to contain "1305".
  ZEL_ErrorToString(ZELE_DEFAULT_CALIBRATION_USED, text);
  EXPECT_NE(std::string::npos, std::string(text).find("1305")) << text;
}

TEST_P(StreamMediaTest, BurstReturnsEveryScanAndLeavesNoBurstBehind) {
  StartDevice();
  std::vector<int> scanList = {0, 2};
  double rate = 1000;
  const unsigned scans = 333;
  // 333 scans of two channels need 666 doubles. The vector is zeroed so that any value left
  // unwritten would fail the signal check.
  std::vector<double> values(scans * 2, 0.0);
  // A single call starts the stream, collects every scan and returns them, with no separate start,
  // read or stop.
  ASSERT_EQ(0, ZEL_StreamBurst(handle, 2, scanList.data(), &rate, scans, values.data()));
  ExpectSignal(values, scanList, 0, DeviceHeron10V());
  double burstScans = -1;
  // After the burst returns, the 32-bit value at address 4020 is read into a double and must be
  // zero.
  ASSERT_EQ(0, ZEL_eReadAddress(handle, 4020, ZEL_UINT32, &burstScans));
  EXPECT_EQ(0, burstScans);
}

TEST_P(StreamMediaTest, AutoRecoveryKeepsTheDataAlignedWithTime) {
  StartDevice(WithRecoveryAtScan150());
  ExpectRecoveryKeepsScansAlignedWithTime(DeviceHeron10V());
}

TEST_P(StreamMediaTest, AllOrNoneAndNoWaitReadsTakeOnlyWholeScans) {
  // This is a library-wide setting, written before the device is opened. It makes reads that
  // cannot be filled in full return ZELE_NOT_ENOUGH_SCANS instead of waiting.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_STREAM_SCANS_RETURN, ZEL_STREAM_SCANS_RETURN_ALL_OR_NONE));
  StartDevice();
  std::vector<int> scanList = {0, 2};
  double rate = 1000;
  // 500 scans at 1000 Hz take half a second to collect, so the read made immediately after the
  // start finds too few.
  ASSERT_EQ(0, ZEL_eStreamStart(handle, 500, 2, scanList.data(), &rate));
  std::vector<double> block(1000);
  int deviceBacklog = 0;
  int hostBacklog = 0;
  EXPECT_EQ(ZELE_NOT_ENOUGH_SCANS, ZEL_eStreamRead(handle, block.data(), &deviceBacklog, &hostBacklog));
  int code = ZELE_NOT_ENOUGH_SCANS;
  // The test polls every 50 ms, for at most 5 s, until a whole read of 500 scans is waiting. Each
  // failed attempt must leave the buffered scans in place for the next one.
  for (auto end = Clock::now() + std::chrono::seconds(5); code == ZELE_NOT_ENOUGH_SCANS && Clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    code = ZEL_eStreamRead(handle, block.data(), &deviceBacklog, &hostBacklog);
  }
  ASSERT_EQ(0, code);
  ExpectSignal(block, scanList, 0, DeviceHeron10V());
  // Fewer values than one scan: nothing.
  int returned = -1;
  // Asking for 1 value, which is less than one two-channel scan, returns nothing and is not an
  // error.
  EXPECT_EQ(0, ZEL_eStreamReadNoWait(handle, 1, block.data(), &returned, &deviceBacklog, &hostBacklog));
  EXPECT_EQ(0, returned);
  // Whatever whole scans are there, continuing where the last read ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // 999 values allow at most 499 whole scans. Whatever whole scans have arrived in the 30 ms are
  // returned.
  ASSERT_EQ(0, ZEL_eStreamReadNoWait(handle, 999, block.data(), &returned, &deviceBacklog, &hostBacklog));
  EXPECT_EQ(0, returned % 2);
  block.resize(static_cast<size_t>(returned));
  // The first read took scans 0–499, so these values must continue from scan 500.
  ExpectSignal(block, scanList, 500, DeviceHeron10V());
  ZEL_eStreamStop(handle);
}

// This state is shared between the test thread and the library's callback. The counters are atomic
// because the test polls them while the callback updates them. The block must be sized to one read
// before the callback is set.
struct CallbackState {
  int handle = 0;
  std::atomic<int> reads{0};
  std::atomic<int> errors{0};
  std::vector<double> block;
};

void ReadInCallback(void* context) {
  CallbackState* state = static_cast<CallbackState*>(context);
  int deviceBacklog = 0;
  int hostBacklog = 0;
  // Each call reads one block through the handle captured in the state. A code of 0 counts as a
  // read; any other code counts as an error.
  int code = ZEL_eStreamRead(state->handle, state->block.data(), &deviceBacklog, &hostBacklog);
  (code == 0 ? state->reads : state->errors)++;
}

TEST_P(StreamMediaTest, CallbackReadsEachBlockAndStopEndsIt) {
  StartDevice();
  std::vector<int> scanList = {0};
  double rate = 5000;
  CallbackState state;
  state.handle = handle;
  // 250 values are one read: 250 scans of a single channel.
  state.block.resize(250);
  // At 5000 Hz one read of 250 scans takes 50 ms, so ten reads take about half a second. The 5 s
  // wait below leaves room for a slow machine.
  ASSERT_EQ(0, ZEL_eStreamStart(handle, 250, 1, scanList.data(), &rate));
  ASSERT_EQ(0, ZEL_SetStreamCallback(handle, ReadInCallback, &state));
  for (auto end = Clock::now() + std::chrono::seconds(5); state.reads < 10 && Clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(state.reads.load(), 10);
  ASSERT_EQ(0, ZEL_eStreamStop(handle));
  // The count taken right after the stop must not grow over the next 100 ms. This proves no
  // callback runs once ZEL_eStreamStop has returned, which matters because state lives on this
  // test's stack.
  int readsAtStop = state.reads.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(readsAtStop, state.reads.load()) << "the callback ran after the stop returned";
  // Not even a read racing the stop may fail inside the callback.
  EXPECT_EQ(0, state.errors.load());
}

TEST_P(StreamMediaTest, StopEndsAReadWaitingInAnotherThread) {
  StartDevice();
  ExpectStopEndsAWaitingRead();
}

TEST_P(StreamMediaTest, StartOverARunningStreamBeginsAgain) {
  StartDevice();
  std::vector<int> scanList = {0, 2};
  double rate = 1000;
  ASSERT_EQ(0, ZEL_eStreamStart(handle, 100, 2, scanList.data(), &rate));
  std::vector<double> block(200);
  ASSERT_EQ(0, Read(block));
  // Starting again while a stream runs succeeds and restarts the stream.
  ASSERT_EQ(0, ZEL_eStreamStart(handle, 100, 2, scanList.data(), &rate));
  ASSERT_EQ(0, Read(block));
  // After the restart, the signal begins at scan 0 again rather than continuing the old stream.
  ExpectSignal(block, scanList, 0, DeviceHeron10V());
  EXPECT_EQ(0, ZEL_eStreamStop(handle));
}

TEST_P(StreamMediaTest, BadStartArgumentsWriteNothing) {
  StartDevice();
  std::vector<int> scanList = {0, 2};
  double rate = 1000;
  double nan = std::nan("");
  // The device's command count is taken before the calls. The unchanged count at the end shows
  // each bad argument is refused before anything is sent.
  uint64_t before = Dev(0).CommandCount();
  // The four calls test, in order: zero scans per read, zero channels, a NaN rate and a null scan
  // list.
  EXPECT_EQ(ZELE_INVALID_VALUE, ZEL_eStreamStart(handle, 0, 2, scanList.data(), &rate));
  EXPECT_EQ(ZELE_INVALID_VALUE, ZEL_eStreamStart(handle, 10, 0, scanList.data(), &rate));
  EXPECT_EQ(ZELE_INVALID_VALUE, ZEL_eStreamStart(handle, 10, 2, scanList.data(), &nan));
  EXPECT_EQ(ZELE_NULL_POINTER, ZEL_eStreamStart(handle, 10, 2, nullptr, &rate));
  EXPECT_EQ(before, Dev(0).CommandCount());
  // A first channel that may read 0xFFFF would hide the device's gap marker.
  std::vector<int> risky = {2600, 0};
  // A risky first channel is refused with its own code.
  EXPECT_EQ(ZELE_FIRST_CHANNEL_CAN_RETURN_FFFF, ZEL_eStreamStart(handle, 10, 2, risky.data(), &rate));
  std::vector<double> block(20);
  // After that refusal no stream is running, so a read reports ZELE_NO_STREAM_RUNNING.
  EXPECT_EQ(ZELE_NO_STREAM_RUNNING, Read(block));
}

uint32_t DeviceU32(zelsim::SimDevice& device, int address) {
  uint8_t bytes[4] = {0};
  device.ReadRegisters(static_cast<uint16_t>(address), 2, bytes);
  // Reads two registers (four bytes) starting at address and assembles them big-endian, with
  // bytes[0] as the most significant. For example, the bytes 00 00 02 00 give 512.
  return static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

// What the start writes: samples per packet from the rate and the read size,
// the read time-out from the read's duration, and the settling time old
// Heron firmware needs.
TEST_P(StreamMediaTest, SetupFollowsTheRateTheReadSizeAndTheFirmware) {
  // The expected setup is the same on every medium, so only the TCP instance runs the checks.
  if (GetParam() != Medium::kTcp) {
    GTEST_SKIP() << "the setup does not depend on the medium";
  }
  zelsim::SimDeviceConfig config;
  // Firmware 1.0 is the old Heron firmware whose settling time is checked at the end.
  config.firmware = 1.0f;
  StartDevice(config);
  const int sendReceiveMs = 1000;
  double suiteSendReceiveMs = 0;
  // The suite's send/receive time-out is saved so it can be restored at the end, because this
  // library setting outlives the test.
  ASSERT_EQ(0, ZEL_ReadLibraryConfigS(ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, &suiteSendReceiveMs));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, sendReceiveMs));
  // Worked cases, with m = scans / rate. At 999 Hz and 10 scans, m ≈ 10.01 ms: (1001 + 1000) × 3 +
  // 1000 = 7003. At 1000 Hz and 100 scans, m = 100 ms: 100 × 100 + 1000 = 11000, which is over 10
  // s, so × 2. At 100 Hz and 200 scans, m = 2000 ms, so 25 × 2000 + 1000 = 51000, × 2. Samples per
  // packet: 10 × 2 = 20, 200 × 2 = 400, or 512 from 1000 Hz upward.
  struct Case {
    double rate;
    int scansPerRead;
    uint32_t samplesPerPacket;
    unsigned readTimeoutMs;
  };
  // Below 1000 Hz a packet holds at most one read; from 1000 Hz the most a
  // 1040-byte packet takes. Time-out: a read of m ms waits 100 m + 1000 (25 m
  // + 1000 from 1 s), times 3 up to 5 s, 1 up to 10 s, 2 beyond.
  const Case cases[] = {
      {999, 10, 20, 3 * (1001 + 1000) + sendReceiveMs},
      {1000, 10, 512, 3 * (1000 + 1000) + sendReceiveMs},
      {1000, 100, 512, 2 * 11000 + sendReceiveMs},
      {100, 200, 400, 2 * (2000 * 25 + 1000) + sendReceiveMs},
  };
  std::vector<int> scanList = {0, 2};
  for (const Case& c : cases) {
    double rate = c.rate;
    ASSERT_EQ(0, ZEL_eStreamStart(handle, c.scansPerRead, 2, scanList.data(), &rate));
    // The samples-per-packet value the start wrote is read back from the device as a 32-bit word
    // at 4006.
    EXPECT_EQ(c.samplesPerPacket, DeviceU32(Dev(0), 4006)) << c.rate << " Hz";
    // The library's device object behind the handle is looked up and its stream manager cast to
    // StreamInNanny. The cast gives null for any other kind of manager, which the assertion
    // catches.
    auto manager = boost::dynamic_pointer_cast<StreamInNanny>(DeviceFactory::LookUp(handle)->GetStreamManager());
    ASSERT_TRUE(manager);
    // A tolerance of 1 ms absorbs the rounding in m, for example 10.01 ms at 999 Hz.
    EXPECT_NEAR(c.readTimeoutMs, manager->GetReadTimeoutMs(), 1) << c.rate << " Hz";
    // Each case stops its stream before the next case starts one.
    EXPECT_EQ(0, ZEL_eStreamStop(handle));
  }
  float settling = 0;
  uint8_t bytes[4] = {0};
  Dev(0).ReadRegisters(4008, 2, bytes);
  uint32_t word = static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  // The four bytes at 4008 are assembled big-endian and their bits copied into a float, with no
  // numeric conversion.
  std::memcpy(&settling, &word, sizeof settling);
  EXPECT_EQ(10.0f, settling);
  // Restores the saved time-out for the tests that follow.
  ZEL_WriteLibraryConfigS(ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS, suiteSendReceiveMs);
}

// The stream ends with the fault's code as its reason; the next read reports
// it, and nothing hangs.
struct FaultCase {
  // The name labels each case through SCOPED_TRACE.
  const char* name;
  // This function sets one fault in the plan passed to the simulator at start.
  void (*apply)(zelsim::FaultPlan&);
  int expected;
  // Cases marked tcpOnly are skipped on USB.
  bool tcpOnly;
};

// The lambdas capture nothing, so each converts to the plain function pointer that FaultCase
// holds. Most faults hit packet 2 or later, so the stream has begun before it fails. Codes given
// as numbers are raw device error codes.
const FaultCase kFaults[] = {
    {"two packets lost", [](zelsim::FaultPlan& f) { f.streamDropPacket = 3; }, ZELE_TRANSACTION_ID_ERR, false},
    {"bad protocol id",
     [](zelsim::FaultPlan& f) {
       f.streamBadHeaderPacket = 2;
       f.streamBadHeader = zelsim::FaultPlan::StreamHeaderFault::kProtocolId;
     },
     ZELE_PROTOCOL_ID_ERR, false},
    {"bad function",
     [](zelsim::FaultPlan& f) {
       f.streamBadHeaderPacket = 2;
       f.streamBadHeader = zelsim::FaultPlan::StreamHeaderFault::kFunction;
     },
     ZELE_FUNCTION_ERR, false},
    {"bad stream type",
     [](zelsim::FaultPlan& f) {
       f.streamBadHeaderPacket = 2;
       f.streamBadHeader = zelsim::FaultPlan::StreamHeaderFault::kStreamType;
     },
     ZELE_UNKNOWN_ERROR, false},
    {"device error status", [](zelsim::FaultPlan& f) { f.streamErrorPacket = 2; }, 2942, false},
    {"device goes silent", [](zelsim::FaultPlan& f) { f.streamSilentFromPacket = 2; }, ZELE_NO_RESPONSE, false},
    {"stream connection reset", [](zelsim::FaultPlan& f) { f.streamResetAtPacket = 2; }, ZELE_NO_RESPONSE, true},
};

TEST_P(StreamMediaTest, FaultsStopTheStreamWithTheirCode) {
  for (const FaultCase& fault : kFaults) {
    if (fault.tcpOnly && GetParam() != Medium::kTcp) {
      continue;
    }
    SCOPED_TRACE(fault.name);
    zelsim::SimDeviceConfig config;
    // The fault goes into the config before StartDevice, so the simulator starts with it already
    // in place.
    fault.apply(config.faults);
    StartDevice(config);
    std::vector<int> scanList = {0, 2};
    double rate = 10000;
    // 1000 scans at 10000 Hz make each read 0.1 s. The loop below keeps reading until one fails,
    // for at most 15 s.
    ASSERT_EQ(0, ZEL_eStreamStart(handle, 1000, 2, scanList.data(), &rate));
    std::vector<double> block(2000);
    int code = 0;
    Clock::time_point end = Clock::now() + std::chrono::seconds(15);
    while (code == 0 && Clock::now() < end) {
      code = Read(block);
    }
    EXPECT_EQ(fault.expected, code);
    // The stopped stream keeps its reason.
    EXPECT_EQ(fault.expected, Read(block));
    int stop = ZEL_eStreamStop(handle);
    // Stopping a stream that has already ended may return either 0 or the fault's code.
    EXPECT_TRUE(stop == 0 || stop == fault.expected) << stop;
    // The device is torn down between cases so each fault starts on a fresh simulator. Google Test
    // calls TearDown once more after the test body.
    TearDown();
  }
}

TEST_P(StreamMediaTest, ReceiveBufferStatusAnswersAtOnce) {
  StartDevice();
  unsigned size = 0;
  unsigned waiting = 0;
  // Before any stream is started, the status call reports ZELE_NO_STREAM_RUNNING.
  EXPECT_EQ(ZELE_NO_STREAM_RUNNING, ZEL_GetStreamTCPReceiveBufferStatus(handle, &size, &waiting));
  std::vector<int> scanList = {0};
  // At 10 Hz with 100 scans per read, a single read would take 10 s. The 200 ms bound shows the
  // status call does not wait for stream data.
  double rate = 10;
  ASSERT_EQ(0, ZEL_eStreamStart(handle, 100, 1, scanList.data(), &rate));
  Clock::time_point begin = Clock::now();
  ASSERT_EQ(0, ZEL_GetStreamTCPReceiveBufferStatus(handle, &size, &waiting));
  EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(200));
  // Only TCP has a receive buffer to report. Over USB both values come back as zero.
  if (GetParam() == Medium::kTcp) {
    EXPECT_GT(size, 0u);
  } else {
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0u, waiting);
  }
  EXPECT_EQ(0, ZEL_eStreamStop(handle));
}

TEST_P(StreamMediaTest, CloseAllDuringAStreamWithACallbackEndsEverything) {
  StartDevice();
  std::vector<int> scanList = {0, 2};
  // At 20000 Hz, 1000 scans per read take 50 ms, so the 150 ms sleep lets a few callbacks run
  // before ZEL_CloseAll.
  double rate = 20000;
  CallbackState state;
  state.handle = handle;
  state.block.resize(2000);
  ASSERT_EQ(0, ZEL_eStreamStart(handle, 1000, 2, scanList.data(), &rate));
  ASSERT_EQ(0, ZEL_SetStreamCallback(handle, ReadInCallback, &state));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // ZEL_CloseAll must end the stream and its callback. state lives on this stack and must not be
  // touched after the test returns.
  EXPECT_EQ(0, ZEL_CloseAll());
  int readsAfter = state.reads.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(readsAfter, state.reads.load());
}

// The process ends while a stream and its callback run: the library's
// teardown ends them, promptly, and the sanitizer builds find nothing.
TEST(StreamUnload, ExitWhileStreamingWithACallbackEndsCleanly) {
  zelsim::SimFleet fleet;
  fleet.Add(zelsim::SimDeviceConfig(), zelsim::SimFleet::PortMode::kStandard);
  testsupport::TempDir directory("zel_stream_unload");
  // The probe runs in a child process with four arguments: the library's path, the temporary
  // directory, the constants file and the simulator's address.
  testsupport::ChildProcess probe(
      ZEL_STREAM_UNLOAD_PROBE,
      {ZEL_SHARED_LIBRARY_PATH, directory.path, std::string(ZEL_TEST_SOURCE_DIR) + "/data/zel_constants.json",
       fleet[0].Address()});
  // The probe prints "streaming:0" once its stream has started.
  ASSERT_EQ("streaming:0\n", probe.Line());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Clock::time_point begin = Clock::now();
  probe.Say("exit\n");
  // After being told to exit, the probe reports "reads:1" before its process ends.
  EXPECT_EQ("reads:1\n", probe.Line());
  // WaitForExit returns -1 if the child is still running when the wait ends.
  int status = probe.WaitForExit(10000);
  ASSERT_NE(-1, status) << "the process did not end";
  // If the child was killed by a signal, the signal's number is printed. Otherwise 0 is printed.
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(0, WEXITSTATUS(status));
  // The whole shutdown, timed from the exit command, must take under 3 s.
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(3));
  fleet.StopAll();
}

#ifdef ZEL_WITHOUT_USB_EMULATION
// Builds without USB emulation run only the TCP instance of each test.
#define ZEL_STREAM_MEDIA ::testing::Values(Medium::kTcp)
#else
#define ZEL_STREAM_MEDIA ::testing::Values(Medium::kTcp, Medium::kUsb)
#endif
INSTANTIATE_TEST_SUITE_P(Media, StreamMediaTest, ZEL_STREAM_MEDIA,
                         [](const ::testing::TestParamInfo<Medium>& info) {
                           // Each instance is named after its medium's Name(), such as "USB".
                           return MakeMedium(info.param)->Name();
                         });

}  // namespace
