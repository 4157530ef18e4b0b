/*
 * Turns a stream channel's configured input range into the gain index the stream manager uses.
 * GetChannelGain reads the channel's range register (40000 plus the channel, with extended inputs
 * 650 to 665 folded onto 0 to 15) and matches it by device type. Heron and Wren use tolerance
 * tables, and the Osprey uses the threshold ladder in AHW_Rng_VtoI. Addresses above 999 and Osprey
 * channels that are not AIN-only get 0 without a read; an unmatched range or unknown device throws
 * ZELE_COULD_NOT_START_STREAM.
 */
#include <cmath>
#include <sstream>

#include "api/DecoratedAPI.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/command/StreamGain.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"
#include "os_indep/transport/Connection.h"

namespace {

constexpr unsigned kLastAinAddress = 999;
constexpr unsigned kFirstExtendedAin = 650;
constexpr unsigned kLastExtendedAin = 665;
constexpr unsigned kRangeRegister0 = 40000;
constexpr unsigned kLastWrenLowAddress = 7;

// A read range matches an entry when it lies strictly within tolerance of that entry's range; the
// first match in table order wins.
struct RangeGain {
  float range;
  float tolerance;
  int gainIndex;
};

// Heron ranges in the order they are tried.
constexpr RangeGain kHeronRanges[] = {{0.01f, 0.001f, 3}, {0.1f, 0.01f, 2}, {1.0f, 0.01f, 1}, {10.0f, 0.01f, 0}};
// Wren addresses above 7 use this table; addresses 0 to 7 accept only range 10.
constexpr RangeGain kWrenHighAddressRanges[] = {{2.4f, 0.01f, 0}, {3.2f, 0.01f, 1}};
constexpr RangeGain kWrenLowAddressRanges[] = {{10.0f, 0.01f, 0}};

// Worked example: a Heron reading of 0.1005 is 0.0005 from 0.1, under 0.01, so gain 2. A reading
// of 5.0 matches nothing and is logged, then thrown.
template <std::size_t N>
int MatchRange(const RangeGain (&ranges)[N], float value, int handle, unsigned rangeAddress) {
  for (const RangeGain& candidate : ranges) {
    if (std::fabs(static_cast<double>(value) - static_cast<double>(candidate.range)) <
        static_cast<double>(candidate.tolerance)) {
      return candidate.gainIndex;
    }
  }
  std::ostringstream text;
  text << "Invalid gain/range: " << value << " for address: " << rangeAddress;
  Logger::GetLogger()->Log(ZEL_ERROR, text.str(), handle);
  throw static_cast<int>(ZELE_COULD_NOT_START_STREAM);
}

}  // namespace

int StreamGain::GetChannelGain(const boost::shared_ptr<ZELDev>& device, unsigned address) {
  if (address > kLastAinAddress) {
    return 0;
  }
  const int deviceType = device->GetConnection()->GetDevAttributes().GetDeviceType();
  // An Osprey's temperature channels convert with fixed sets, whatever the
  // range; they have no range register of their own to read.
  if (deviceType == ZEL_dtOSPREY && !DeviceUtilities::AddressIsAINOnly(static_cast<int>(address))) {
    return 0;
  }
  // Worked examples: 652 folds to channel 2 and register 40002; address 5 reads 40005.
  const unsigned channel =
      address >= kFirstExtendedAin && address <= kLastExtendedAin ? address - kFirstExtendedAin : address;
  const unsigned rangeAddress = kRangeRegister0 + channel;
  const int handle = device->GetUserHandle();
  float range = 0.0f;
  const int error = ZEL_ReadFLOAT32(device, static_cast<int>(rangeAddress), 1, &range);
  if (error != 0) {
    std::ostringstream text;
    text << "Error " << error << " - Could not read gain/range for stream channel: " << address
         << ", attempted to read from address: " << rangeAddress;
    Logger::GetLogger()->Log(ZEL_ERROR, text.str(), handle);
    throw error;
  }
  switch (deviceType) {
    case ZEL_dtHERON:
      return MatchRange(kHeronRanges, range, handle, rangeAddress);
    case ZEL_dtWREN:
      return address > kLastWrenLowAddress ? MatchRange(kWrenHighAddressRanges, range, handle, rangeAddress)
                                           : MatchRange(kWrenLowAddressRanges, range, handle, rangeAddress);
    case ZEL_dtOSPREY:
      return AHW_Rng_VtoI(range);
    default:
      Logger::GetLogger()->Logf(ZEL_ERROR, handle,
                                "Unknown device type (%d) in ZKPipeline::GetChannelGain, throwing "
                                "ZELE_COULD_NOT_START_STREAM",
                                deviceType);
      throw static_cast<int>(ZELE_COULD_NOT_START_STREAM);
  }
}

// Walks the limits from the smallest, returning 10 at 0.018 and counting down to 1 at 9.6. A range
// of 1.0 passes six limits and gives 4 at 1.2; anything above 9.6, or NaN, gives 0.
int StreamGain::AHW_Rng_VtoI(float range) {
  // Single-precision limits: a range register holding 9.6 reads as the float
  // nearest 9.6, which lies above the double 9.6.
  constexpr float kUpperLimits[] = {0.018f, 0.036f, 0.075f, 0.15f, 0.3f, 0.6f, 1.2f, 2.4f, 4.8f, 9.6f};
  int index = 10;
  for (float limit : kUpperLimits) {
    if (range <= limit) {
      return index;
    }
    --index;
  }
  return 0;
}
