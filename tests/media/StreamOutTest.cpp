// Stream-out against a simulated Heron that records every value it plays:
// waveforms and sequences played exactly, in order, in step with streaming
// in; replacing, stopping and closing while the senders wait; and what the
// library refuses before anything reaches the device.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "media/StreamMediaFixture.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/stream/StreamOut.h"
#include "support/WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDac0 = 1000;
constexpr int kStreamOut0 = 4800;
// Values of the default device buffer (16384 bytes of FLOAT32).
constexpr int kDeviceBufferValues = 4096;

std::vector<double> Ramp(int count, double first) {
  std::vector<double> values(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Distinct and exact in single precision.
    values[static_cast<size_t>(i)] = first + 0.001 * (i % 5000);
  }
  return values;
}

void ExpectPlayed(const std::vector<double>& played, const std::vector<double>& expected, size_t count) {
  ASSERT_GE(played.size(), count);
  ASSERT_GE(expected.size(), count);
  for (size_t i = 0; i < count; ++i) {
    ASSERT_FLOAT_EQ(static_cast<float>(expected[i]), static_cast<float>(played[i])) << "value " << i;
  }
}

class StreamOutTest : public StreamMediaFixture, public ::testing::WithParamInterface<Medium> {
 protected:
  void StartDevice() { StartDeviceOver(GetParam(), zelsim::SimDeviceConfig()); }

  // Streams AIN0 in and stream-out 0 out at rate until the device has played
  // count values of stream-out 0, reading every scan in meanwhile.
  void StreamUntilPlayed(double rate, size_t count, const std::vector<double>* moreToWrite = nullptr) {
    std::vector<int> scanList = {0, kStreamOut0};
    const int scansPerRead = static_cast<int>(rate / 10);
    ASSERT_EQ(0, ZEL_eStreamStart(handle, scansPerRead, 2, scanList.data(), &rate));
    std::vector<double> block(static_cast<size_t>(scansPerRead));
    size_t written = 0;
    for (Clock::time_point end = Clock::now() + std::chrono::seconds(20);
         Dev(0).StreamOutPlayed(0).size() < count && Clock::now() < end;) {
      ASSERT_EQ(0, Read(block));
      if (moreToWrite != nullptr && written < moreToWrite->size()) {
        int freeValues = 0;
        const int chunk = 1000;
        ASSERT_EQ(0, ZEL_WriteAperiodicStreamOut(handle, 0, chunk, moreToWrite->data() + written, &freeValues));
        written += chunk;
      }
    }
  }
};

TEST_P(StreamOutTest, APeriodicWaveformIsPlayedValueForValueAgainAndAgain) {
  StartDevice();
  const std::vector<double> waveform = Ramp(100, 1.0);
  ASSERT_EQ(0, ZEL_PeriodicStreamOut(handle, 0, kDac0, 1000, 100, waveform.data()));
  StreamUntilPlayed(1000, 350);
  ASSERT_EQ(0, ZEL_eStreamStop(handle));
  const std::vector<double> played = Dev(0).StreamOutPlayed(0);
  std::vector<double> repeated;
  for (size_t i = 0; i < played.size(); ++i) {
    repeated.push_back(waveform[i % waveform.size()]);
  }
  ExpectPlayed(played, repeated, played.size());
  EXPECT_EQ(0u, Dev(0).StreamOutUnderruns(0));
}

TEST_P(StreamOutTest, AnAperiodicSequenceIsPlayedExactlyWithValuesQueuedBeforeTheStart) {
  StartDevice();
  // A 64-byte USB packet carries 12 values: a rate its round trips sustain
  // in every build.
  const double rate = GetParam() == Medium::kUsb ? 1000 : 5000;
  ASSERT_EQ(0, ZEL_InitializeAperiodicStreamOut(handle, 0, kDac0, rate));
  // More than the device buffer holds: the rest waits for the stream.
  const int prefilled = kDeviceBufferValues + 1000;
  const std::vector<double> sequence = Ramp(prefilled + 2 * 1000, 0.5);
  int freeValues = 0;
  ASSERT_EQ(0, ZEL_WriteAperiodicStreamOut(handle, 0, prefilled, sequence.data(), &freeValues));
  EXPECT_GE(freeValues, static_cast<int>(20 * rate) - prefilled);
  const std::vector<double> later(sequence.begin() + prefilled, sequence.end());
  // Checked while values still wait in the device, before it runs dry.
  const size_t checked = sequence.size() - 1000;
  StreamUntilPlayed(rate, checked, &later);
  EXPECT_EQ(0u, Dev(0).StreamOutUnderruns(0)) << "the host kept up";
  ASSERT_EQ(0, ZEL_eStreamStop(handle));
  ExpectPlayed(Dev(0).StreamOutPlayed(0), sequence, checked);
}

TEST_P(StreamOutTest, TheDeviceRunsDryWhenTheHostStopsFeedingIt) {
  StartDevice();
  ASSERT_EQ(0, ZEL_InitializeAperiodicStreamOut(handle, 0, kDac0, 2000));
  const std::vector<double> sequence = Ramp(300, 2.0);
  int freeValues = 0;
  ASSERT_EQ(0, ZEL_WriteAperiodicStreamOut(handle, 0, 300, sequence.data(), &freeValues));
  std::vector<int> scanList = {0, kStreamOut0};
  double rate = 2000;
  ASSERT_EQ(0, ZEL_eStreamStart(handle, 400, 2, scanList.data(), &rate));
  std::vector<double> block(400);
  ASSERT_EQ(0, Read(block));
  ASSERT_EQ(0, ZEL_eStreamStop(handle));
  EXPECT_GT(Dev(0).StreamOutUnderruns(0), 0u);
  const std::vector<double> played = Dev(0).StreamOutPlayed(0);
  ASSERT_EQ(300u, played.size());
  ExpectPlayed(played, sequence, 300);
}

TEST_P(StreamOutTest, AReplacementMidStreamPlaysOnlyItsOwnValues) {
  StartDevice();
  const double rate = 2000;
  ASSERT_EQ(0, ZEL_InitializeAperiodicStreamOut(handle, 0, kDac0, rate));
  const std::vector<double> first = Ramp(8000, 1.0);
  int freeValues = 0;
  ASSERT_EQ(0, ZEL_WriteAperiodicStreamOut(handle, 0, 8000, first.data(), &freeValues));
  std::vector<int> scanList = {0, kStreamOut0};
  double streamRate = rate;
  ASSERT_EQ(0, ZEL_eStreamStart(handle, 200, 2, scanList.data(), &streamRate));
  std::vector<double> block(200);
  ASSERT_EQ(0, Read(block));
  // The first sender is waiting for room in the device: it is stopped and
  // joined before the device's buffer is set up again.
  ASSERT_EQ(0, ZEL_InitializeAperiodicStreamOut(handle, 0, kDac0, rate));
  const std::vector<double> second = Ramp(600, 3.0);
  ASSERT_EQ(0, ZEL_WriteAperiodicStreamOut(handle, 0, 600, second.data(), &freeValues));
  ASSERT_TRUE(Dev(0).WaitForStreamOutPlayed(0, 600, std::chrono::seconds(5)));
  ASSERT_EQ(0, ZEL_eStreamStop(handle));
  ExpectPlayed(Dev(0).StreamOutPlayed(0), second, 600);
}

// Each batch is one packet of the medium: 1040 bytes over TCP, 64 over USB;
// a 16-bit target packs twice the values.
TEST_P(StreamOutTest, BatchesAreSizedForTheMediumAndTheTargetsType) {
  StartDevice();
  ASSERT_EQ(0, ZEL_InitializeAperiodicStreamOut(handle, 0, kDac0, 1000));
  ASSERT_EQ(0, ZEL_InitializeAperiodicStreamOut(handle, 1, 2000 /* DIO0 */, 1000));
  boost::shared_ptr<ZELDev> device = DeviceFactory::LookUp(handle);
  const bool usb = GetParam() == Medium::kUsb;
  EXPECT_EQ(usb ? (64 - 12) / 4 - 1 : 510 / 4, device->GetStreamOut(0)->GetValuesPerWrite());
  EXPECT_EQ(usb ? (64 - 12) / 2 - 1 : 510 / 2, device->GetStreamOut(1)->GetValuesPerWrite());
  EXPECT_EQ(kDeviceBufferValues / 2, device->GetStreamOut(0)->GetHalfBufferValues());
  EXPECT_EQ(kDeviceBufferValues, device->GetStreamOut(1)->GetHalfBufferValues());
}

TEST_P(StreamOutTest, ARateMismatchIsRefusedBeforeTheStreamIsTouched) {
  StartDevice();
  const std::vector<double> waveform = Ramp(50, 1.0);
  ASSERT_EQ(0, ZEL_PeriodicStreamOut(handle, 0, kDac0, 1000, 50, waveform.data()));
  // The sender has sent the whole waveform: nothing more comes from it.
  ASSERT_TRUE(testsupport::WaitUntil([&]() { return Dev(0).StreamOutWaiting(0) == 50; }, 5000));
  std::vector<int> scanList = {0, kStreamOut0};
  double rate = 2000;
  const uint64_t before = Dev(0).CommandCount();
  EXPECT_EQ(ZELE_STREAM_SCAN_RATE_MISMATCH, ZEL_eStreamStart(handle, 100, 2, scanList.data(), &rate));
  EXPECT_EQ(before, Dev(0).CommandCount());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Dev(0).StreamOutPlayed(0).empty());
  std::vector<double> block(200);
  EXPECT_EQ(ZELE_NO_STREAM_RUNNING, Read(block));
}

TEST_P(StreamOutTest, StopAndCloseEndSendersThatWaitForRoom) {
  StartDevice();
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "stop");
    ASSERT_EQ(0, ZEL_InitializeAperiodicStreamOut(handle, 0, kDac0, 500));
    // Two device buffers' worth, no stream running: the sender sleeps for
    // seconds waiting for room.
    const std::vector<double> values = Ramp(2 * kDeviceBufferValues, 1.0);
    int freeValues = 0;
    ASSERT_EQ(0, ZEL_WriteAperiodicStreamOut(handle, 0, 2 * kDeviceBufferValues, values.data(), &freeValues));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Clock::time_point begin = Clock::now();
    if (close) {
      EXPECT_EQ(0, ZEL_Close(handle));
    } else {
      EXPECT_EQ(0, ZEL_eStreamStop(handle));
      EXPECT_EQ(ZELE_STREAM_STOPPED, ZEL_WriteAperiodicStreamOut(handle, 0, 1, values.data(), &freeValues));
    }
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(2));
  }
}

TEST_P(StreamOutTest, BadInputIsRefusedWithNothingSent) {
  StartDevice();
  std::vector<double> values = Ramp(10, 1.0);
  int freeValues = 0;
  const uint64_t before = Dev(0).CommandCount();
  EXPECT_EQ(ZELE_STREAM_OUT_NOT_INITIALIZED,
            ZEL_WriteAperiodicStreamOut(handle, 1, 10, values.data(), &freeValues));
  EXPECT_EQ(ZELE_INVALID_STREAM_OUT_INDEX, ZEL_InitializeAperiodicStreamOut(handle, 4, kDac0, 1000));
  EXPECT_EQ(ZELE_INVALID_VALUE, ZEL_InitializeAperiodicStreamOut(handle, 0, kDac0, -1));
  EXPECT_EQ(ZELE_INVALID_VALUE, ZEL_PeriodicStreamOut(handle, 0, kDac0, 1000, 0, values.data()));
  // A waveform larger than the device's buffer cannot loop.
  const std::vector<double> tooLong = Ramp(kDeviceBufferValues + 1, 1.0);
  EXPECT_EQ(ZELE_STREAM_OUT_BUFFER_FULL,
            ZEL_PeriodicStreamOut(handle, 0, kDac0, 1000, kDeviceBufferValues + 1, tooLong.data()));
  EXPECT_EQ(before, Dev(0).CommandCount());

  // A 16-bit target takes whole numbers 0 to 65535 only.
  const int dio0 = 2000;
  ASSERT_EQ(0, ZEL_InitializeAperiodicStreamOut(handle, 2, dio0, 1000));
  const uint64_t configured = Dev(0).CommandCount();
  const double outOfRange[3] = {1, 70000, 2};
  EXPECT_EQ(ZELE_INVALID_VALUE, ZEL_WriteAperiodicStreamOut(handle, 2, 3, outOfRange, &freeValues));
  EXPECT_EQ(ZELE_STREAM_OUT_NOT_INITIALIZED,
            ZEL_WriteAperiodicStreamOut(handle, 0, 1, values.data(), &freeValues));
  ASSERT_EQ(0, ZEL_PeriodicStreamOut(handle, 0, kDac0, 1000, 10, values.data()));
  EXPECT_EQ(ZELE_STREAM_OUT_NOT_INITIALIZED,
            ZEL_WriteAperiodicStreamOut(handle, 0, 1, values.data(), &freeValues));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Dev(0).StreamOutPlayed(2).empty());
  EXPECT_GT(Dev(0).CommandCount(), configured);
}

#ifdef ZEL_WITHOUT_USB_EMULATION
#define ZEL_STREAM_OUT_MEDIA ::testing::Values(Medium::kTcp)
#else
#define ZEL_STREAM_OUT_MEDIA ::testing::Values(Medium::kTcp, Medium::kUsb)
#endif
INSTANTIATE_TEST_SUITE_P(Media, StreamOutTest, ZEL_STREAM_OUT_MEDIA,
                         [](const ::testing::TestParamInfo<Medium>& info) {
                           return MakeMedium(info.param)->Name();
                         });

}  // namespace
