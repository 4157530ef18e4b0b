// The stream-setup half of the pipeline: checks a stream's arguments against
// the device, writes its configuration and builds the stream manager.
#include <boost/make_shared.hpp>
#include <sstream>
#include <vector>

#include "api/DecoratedAPI.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/command/StreamGain.h"
#include "os_indep/command/UserIntent.h"
#include "os_indep/command/ZKPipeline.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"
#include "os_indep/stream/ChannelList.h"
#include "os_indep/stream/StreamInNanny.h"
#include "os_indep/stream/StreamInitializer.h"
#include "os_indep/stream/StreamOutOnlyNanny.h"
#include "os_indep/transport/Connection.h"

namespace {

// Register addresses of the stream configuration. DeviceStreamSetup writes them, and the Resolve
// methods and NeedsSettlingCompensation read them back.
constexpr int kStreamScanRateAddress = 4002;
constexpr int kStreamNumAddressesAddress = 4004;
constexpr int kStreamSamplesPerPacketAddress = 4006;
constexpr int kStreamSettlingAddress = 4008;
constexpr int kStreamDataTargetAddress = 4016;
constexpr int kStreamResolutionAddress = 4018;
constexpr int kStreamNumScansAddress = 4020;
constexpr int kStreamScanListAddress = 4100;
// The settling value written for old Heron firmware. The version test below uses ">", so firmware
// 1.01 itself still counts as old.
constexpr float kOldFirmwareSettlingUs = 10.0f;
constexpr float kLastFirmwareWithoutAutoSettling = 1.01f;

// Device attributes come from the device's connection, not from the device object.
const DevAttributes& AttributesOf(const boost::shared_ptr<ZELDev>& device) {
  return device->GetConnection()->GetDevAttributes();
}

// The stream target register's value for the medium.
uint32_t StreamTarget(const boost::shared_ptr<ZELDev>& device, int mode) {
  // Command-response mode has its own target whatever the medium. An unknown connection type
  // throws while DeviceStreamSetup is still collecting writes, so nothing reaches the device.
  if (mode == ZEL_STREAM_MODE_COMMAND_RESPONSE) {
    return 16;
  }
  switch (device->GetConnection()->GetConnectionType()) {
    case ZEL_CONNECTION_TYPE_ETHERNET:
      return 1;
    case ZEL_CONNECTION_TYPE_USB:
      return 2;
    case ZEL_CONNECTION_TYPE_WIFI:
      return 4;
    default:
      throw static_cast<int>(ZELE_INVALID_CONNECTION_TYPE);
  }
}

// Old Heron firmware does not settle its inputs by itself while streaming:
// without this a fast stream reads inputs before they have settled.
bool NeedsSettlingCompensation(const boost::shared_ptr<ZELDev>& device) {
  // Only Heron devices at or below the firmware limit are checked; any other device returns false
  // without a device read.
  const DevAttributes& attributes = AttributesOf(device);
  if (attributes.GetDeviceType() != ZEL_dtHERON ||
      attributes.GetFirmwareVersion() > kLastFirmwareWithoutAutoSettling) {
    return false;
  }
  // Compensation applies only when the register reads exactly zero, so a settling time the user
  // already set is kept. A failed read is thrown as its error code.
  double settling = -1.0;
  int error = ZEL_eReadAddress(device, kStreamSettlingAddress, ZEL_FLOAT32, &settling);
  if (error != 0) {
    throw error;
  }
  return settling == 0.0;
}

// The Osprey sends its eight analog inputs of a scan as one interleaved
// block, so each input can have only one place in the scan list, and only
// inputs 0 to 7 (and their temperature channels) exist. Refused before
// anything is written to the device.
void ThrowIfOspreyScanListInvalid(const boost::shared_ptr<ZELDev>& device, const StreamInitializer& init) {
  // Each input takes two addresses in each block, and the blocks start at 0, 600, 650 and 700.
  // Addresses outside 0 to 999 are not checked here.
  constexpr int kNumInputs = 8;
  constexpr int kFirstTemperature = 600;
  constexpr int kFirstExtendedAin = 650;
  constexpr int kFirstCenteredTemperature = 700;
  constexpr int kLastAin = 999;
  bool listed[kNumInputs] = {};
  for (int i = 0; i < init.numAddresses; ++i) {
    const int address = init.scanList[i];
    if (address < 0 || address > kLastAin) {
      continue;
    }
    int base = 0;
    if (address >= kFirstCenteredTemperature) {
      base = kFirstCenteredTemperature;
    } else if (address >= kFirstExtendedAin) {
      base = kFirstExtendedAin;
    } else if (address >= kFirstTemperature) {
      base = kFirstTemperature;
    }
    // Worked examples: 652 has base 650 and gives input 1. 601 has an odd offset and is refused.
    // 16 gives input 8 and is refused.
    const int input = (address - base) / 2;
    const char* problem = nullptr;
    if ((address - base) % 2 != 0 || input >= kNumInputs) {
      problem = "is not an analog input channel of this device";
    } else if (DeviceUtilities::AddressIsAINOnly(address)) {
      if (listed[input]) {
        problem = "repeats an analog input already in the scan list";
      }
      listed[input] = true;
    }
    // The first problem found is logged with its address and thrown, so later entries are not
    // checked.
    if (problem != nullptr) {
      std::ostringstream text;
      text << "Stream scan list address " << address << " " << problem;
      Logger::GetLogger()->Log(ZEL_ERROR, text.str(), device->GetUserHandle());
      throw static_cast<int>(ZELE_INVALID_ADDRESS);
    }
  }
}

}  // namespace

// Every register write is gathered into parallel vectors and sent in one eAddresses call at the
// end. A throw while gathering (reserved flag, connection type, settling read, packet limit)
// leaves the device unwritten.
void ZKPipeline::DeviceStreamSetup(const boost::shared_ptr<ZELDev>& device, const StreamInitializer& init,
                                   double requestedRate) {
  std::vector<int> addresses;
  std::vector<int> types;
  std::vector<double> values;
  auto add = [&](int address, int type, double value) {
    addresses.push_back(address);
    types.push_back(type);
    values.push_back(value);
  };
  // The burst count is written only when positive. Otherwise the register keeps its old value,
  // which ResolveStreamNumScans reads back.
  if (init.burstScans > 0) {
    add(kStreamNumScansAddress, ZEL_UINT32, init.burstScans);
  }
  if (init.reserved) {
    throw static_cast<int>(ZELE_UNSUPPORTED_CASE);
  }
  add(kStreamNumAddressesAddress, ZEL_UINT32, init.numAddresses);
  for (int i = 0; i < init.numAddresses; ++i) {
    // Each scan-list entry takes two register addresses, so entry i goes to 4100 + 2*i; the third
    // entry lands at 4104.
    add(kStreamScanListAddress + 2 * i, ZEL_UINT32, static_cast<uint32_t>(init.scanList[i]));
  }
  add(kStreamResolutionAddress, ZEL_UINT32, 0);
  // Without writeScanRate the device keeps its current rate. PrepareStream reads the rate back
  // either way.
  if (init.writeScanRate) {
    add(kStreamScanRateAddress, ZEL_FLOAT32, requestedRate);
  }
  // Samples per packet stays 0 for modes numbered below auto-response and for scans with no
  // stream-in channel. LimitDataWordsPerPacket is called only when there is a stream-in word to
  // count.
  unsigned samplesPerPacket = 0;
  if (init.streamMode >= ZEL_STREAM_MODE_AUTO_RESPONSE && init.numStreamInChannels > 0) {
    samplesPerPacket = LimitDataWordsPerPacket(device, init, requestedRate);
  }
  add(kStreamSamplesPerPacketAddress, ZEL_UINT32, samplesPerPacket);
  add(kStreamDataTargetAddress, ZEL_UINT32, StreamTarget(device, init.streamMode));
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  // The settling write is added last, and only for old firmware whose settling register holds
  // zero.
  if (NeedsSettlingCompensation(device)) {
    add(kStreamSettlingAddress, ZEL_FLOAT32, kOldFirmwareSettlingUs);
    std::ostringstream text;
    text << "Device stream: old firmware and auto-settling detected. "
         << "Now setting STREAM_SETTLING_US to " << kOldFirmwareSettlingUs << ". "
         << "You should upgrade to a newer firmware version "
         << "(or manually set STREAM_SETTLING_US).";
    logger->Log(ZEL_WARNING, text.str(), device->GetUserHandle());
  }
  logger->Log(ZEL_TRACE, "Device stream configuration");
  int numFrames = static_cast<int>(addresses.size());
  // Every frame is a single-value write.
  std::vector<int> directions(addresses.size(), ZEL_WRITE);
  std::vector<int> counts(addresses.size(), 1);
  UserIntent intent;
  intent.SetDevice(device);
  // Array compression is turned off for this intent, so each register keeps a frame of its own.
  intent.SetDoCompressToArrays(false);
  // The failing address is collected, but only the error code is thrown.
  int failedAddress = -1;
  int error = eAddresses(&intent, numFrames, addresses.data(), types.data(), directions.data(), counts.data(),
                         values.data(), &failedAddress);
  if (error != 0) {
    throw error;
  }
}

// Returns the rate the device actually uses, which can differ from the requested one.
double ZKPipeline::ResolveStreamScanRate(const boost::shared_ptr<ZELDev>& device) {
  double rate = 0.0;
  int error = ZEL_eReadAddress(device, kStreamScanRateAddress, ZEL_FLOAT32, &rate);
  if (error != 0) {
    throw error;
  }
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  std::ostringstream text;
  text << "Read scan rate from device: " << rate;
  logger->Log(ZEL_TRACE, text.str(), device->GetUserHandle());
  // A rate of zero means the device will not stream, so it becomes ZELE_COULD_NOT_START_STREAM.
  if (rate == 0.0) {
    logger->Log(ZEL_ERROR, "Resolved ScanRate was 0", device->GetUserHandle());
    throw static_cast<int>(ZELE_COULD_NOT_START_STREAM);
  }
  return rate;
}

unsigned ZKPipeline::ResolveStreamNumScans(const boost::shared_ptr<ZELDev>& device) {
  double scans = 0.0;
  // The 32-bit register is read into a double and then truncated to unsigned.
  int error = ZEL_eReadAddress(device, kStreamNumScansAddress, ZEL_UINT32, &scans);
  if (error != 0) {
    throw error;
  }
  std::ostringstream text;
  text << "Read stream num scans from device (burst): " << static_cast<unsigned>(scans);
  Logger::GetLogger()->Log(ZEL_TRACE, text.str(), device->GetUserHandle());
  return static_cast<unsigned>(scans);
}

int ZKPipeline::CountStream16BitWordsPerScan(const boost::shared_ptr<ZELDev>& device,
                                             const StreamInitializer& init) {
  // Stream-out targets take no words: the device plays them, it sends
  // nothing for them.
  int count = DeviceUtilities::GetNumStreamInChannels(init.numAddresses, init.scanList);
  // On the Osprey, each stream-in address that is not AIN-only counts one word. All AIN-only
  // addresses together count 12 words, however many of them there are.
  if (AttributesOf(device).GetDeviceType() == ZEL_dtOSPREY) {
    // The Osprey sends the eight analog inputs of a scan as 24 interleaved bytes.
    int notAINOnly = 0;
    bool anyAINOnly = false;
    for (int i = 0; i < init.numAddresses; ++i) {
      if (!DeviceUtilities::AddressIsStreamIn(init.scanList[i])) {
        continue;
      }
      if (DeviceUtilities::AddressIsAINOnly(init.scanList[i])) {
        anyAINOnly = true;
      } else {
        ++notAINOnly;
      }
    }
    // Worked example: AIN-only addresses 0 and 2 plus one other stream-in address give 1 + 12 = 13
    // words.
    count = notAINOnly + (anyAINOnly ? 12 : 0);
  }
  // A list with only stream-out addresses counts zero and is refused here.
  if (count <= 0) {
    Logger::GetLogger()->Log(ZEL_ERROR, "Scan list size must be positive", device->GetUserHandle());
    throw static_cast<int>(ZELE_INVALID_VALUE);
  }
  return count;
}

unsigned ZKPipeline::LimitDataWordsPerPacket(const boost::shared_ptr<ZELDev>& device,
                                             const StreamInitializer& init, double rate) {
  // ResolveMaxSamples allows (bytes - 16) / 2 words; a 1040-byte packet gives 512.
  int maximum = ResolveMaxSamples(AttributesOf(device).GetPacketMaxNumBytes());
  // A packet that cannot carry one sample would make every later size zero.
  if (maximum < 1) {
    Logger::GetLogger()->Logf(ZEL_ERROR, device->GetUserHandle(),
                              "Device packet maximum of %d bytes leaves no room for stream samples",
                              AttributesOf(device).GetPacketMaxNumBytes());
    throw static_cast<int>(ZELE_INVALID_VALUE);
  }
  // Below 1000 scans per second, a packet carries one read's worth of words. The product is taken
  // in 64 bits so it cannot overflow before the cap.
  if (rate < 1000.0) {
    uint64_t wanted = static_cast<uint64_t>(static_cast<unsigned>(init.scansPerRead)) *
                      static_cast<unsigned>(CountStream16BitWordsPerScan(device, init));
    // Worked example: 10 scans per read times 13 words is 130, under a 512 cap, so 130 is used. At
    // 1000 Hz or above, packets are filled to the maximum.
    return static_cast<unsigned>(std::min<uint64_t>(wanted, static_cast<unsigned>(maximum)));
  }
  return static_cast<unsigned>(maximum);
}

boost::thread ZKPipeline::ClearAnyPreexistingStream(const boost::shared_ptr<ZELDev>& device) {
  if (!device->HasStreamManager()) {
    return boost::thread();
  }
  boost::shared_ptr<StreamNanny> old = device->GetStreamManager();
  // Freed even when its stop fails: the next stream must not inherit it.
  struct Detach {
    const boost::shared_ptr<ZELDev>& device;
    ~Detach() { device->SetStreamManager(boost::shared_ptr<StreamNanny>()); }
  } detach{device};
  try {
    // Only int errors from Stop are logged and swallowed; any other exception propagates, and the
    // manager is still cleared.
    old->Stop();
  } catch (int error) {
    Logger::GetLogger()->Logf(ZEL_WARNING, device->GetUserHandle(),
                              "Stopping the previous stream received error %d, starting anyway", error);
  }
  // old is still held locally while its thread is taken. Detach runs only after this return value
  // is built.
  return old->TakeRetiredCallbackThread();
}

void ZKPipeline::PrepareStream(const boost::shared_ptr<ZELDev>& device, const StreamInitializer& init,
                               double* scanRate) {
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  int handle = device->GetUserHandle();
  if (init.numAddresses <= 0) {
    std::ostringstream text;
    text << "Must provide a positive number of channels for streaming. "
         << "Provided NumChannels was: " << init.numAddresses;
    logger->Log(ZEL_ERROR, text.str(), handle);
    throw static_cast<int>(ZELE_INVALID_VALUE);
  }
  if (AttributesOf(device).GetDeviceType() == ZEL_dtOSPREY) {
    if (init.streamMode == ZEL_STREAM_MODE_COMMAND_RESPONSE) {
      logger->Log(ZEL_ERROR, "The Osprey cannot stream in command-response mode (over WiFi)", handle);
      throw static_cast<int>(ZELE_UNSUPPORTED_CASE);
    }
    ThrowIfOspreyScanListInvalid(device, init);
  }
  // The requested rate is kept apart because *scanRate is overwritten with the device's rate. Both
  // packet-size calculations use the requested rate, so they agree.
  double requestedRate = *scanRate;
  DeviceStreamSetup(device, init, requestedRate);
  // The read-backs must follow DeviceStreamSetup so that they see the values just written.
  double deviceRate = ResolveStreamScanRate(device);
  *scanRate = deviceRate;
  unsigned burstScans = ResolveStreamNumScans(device);

  std::vector<unsigned> streamIn;
  for (int i = 0; i < init.numAddresses; ++i) {
    if (DeviceUtilities::AddressIsStreamIn(init.scanList[i])) {
      streamIn.push_back(static_cast<unsigned>(init.scanList[i]));
    }
  }
  // A scan list with no stream-in address gets the out-only manager and needs no gains or packet
  // sizes.
  if (streamIn.empty()) {
    logger->Log(ZEL_TRACE, "Stream out-only detected.", handle);
    device->SetStreamManager(boost::make_shared<StreamOutOnlyNanny>(device));
    return;
  }
  // The first stream-in address must pass AddressCanNeverReturnFFFF, or the stream is refused.
  if (!DeviceUtilities::AddressCanNeverReturnFFFF(static_cast<int>(streamIn.front()))) {
    throw static_cast<int>(ZELE_FIRST_CHANNEL_CAN_RETURN_FFFF);
  }
  // Channels keep scan-list order. Each gets its gain from StreamGain and resolution index 1.
  auto channels = std::make_unique<ChannelList>();
  channels->numChannels = static_cast<unsigned>(streamIn.size());
  channels->addresses = streamIn;
  for (unsigned address : streamIn) {
    channels->gainIndices.push_back(StreamGain::GetChannelGain(device, static_cast<int>(address)));
    channels->resolutionIndices.push_back(1);
  }
  unsigned samplesPerPacket = LimitDataWordsPerPacket(device, init, requestedRate);
  // Only command-response and auto-response modes get an in-stream manager.
  if (init.streamMode != ZEL_STREAM_MODE_COMMAND_RESPONSE && init.streamMode != ZEL_STREAM_MODE_AUTO_RESPONSE) {
    throw static_cast<int>(ZELE_UNSUPPORTED_CASE);
  }
  // The manager takes the channel list, along with the rate and burst count read back from the
  // device, not the requested ones.
  boost::shared_ptr<StreamInNanny> manager =
      StreamInNanny::Create(device, init.streamMode, std::move(channels), init.bufferSeconds, init.autoRecovery,
                            deviceRate, init.scansPerRead, samplesPerPacket, burstScans);
  device->SetStreamManager(manager);
}
