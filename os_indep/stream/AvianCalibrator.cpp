/*
 * Converts stream words of Avian-family devices and loads their calibration constants.
 * CalibrateSample decodes a word, follows the dummy scans of auto-recovery through inDummyScan,
 * and hands analog codes to the model's ApplyCalF. Construction (InitializeAvian) and each stream
 * start (PrepareForStream) read the stream settings first. They then either install defaults for
 * raw-code mode or load the device's constants with retries, falling back to defaults. The flash
 * helpers write the flash pointer register before reading floats from the read register, which
 * advances by 4 bytes per value.
 */
#include "os_indep/stream/AvianCalibrator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "api/DecoratedAPI.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/config/ErrorInterpreter.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"
#include "os_indep/stream/ChannelList.h"

double AvianCalibrator::CalibrateSample(const unsigned char* bytes, int length, const ChannelList* channels,
                                        unsigned channelIndex) {
  // memcpy into a local of the word's own type avoids an unaligned read from the byte buffer; a
  // 4-byte word keeps all 32 bits as the code.
  uint32_t code;
  if (length == 2) {
    uint16_t word;
    memcpy(&word, bytes, sizeof(word));
    code = word;
  } else if (length == 4) {
    memcpy(&code, bytes, sizeof(code));
  } else {
    throw static_cast<int>(ZELE_INVALID_LENGTH);
  }
  // The device marks a dummy scan with 16-bit words only: a 24-bit analog
  // code whose low bytes happen to be 0xFF 0xFF is data.
  const bool marker = length == 2 && code == 0xFFFF;
  const unsigned address = channels->addresses[channelIndex];
  // The first channel decides whether a scan is a dummy: a marker sets inDummyScan and any other
  // word clears it, so the flag never carries over from the previous scan.
  if (channelIndex == 0) {
    if (marker) {
      // A first channel that can never read 0xFFFF only shows it as the
      // device's marker of a dummy scan (auto-recovery), just as any first
      // channel does with the digital detection disabled.
      if (digitalDetectionDisabled || CanNeverReadFFFF(address)) {
        inDummyScan = true;
        return kDummySampleValue;
      }
      throw static_cast<int>(ZELE_FIRST_CHANNEL_CAN_RETURN_FFFF);
    }
    inDummyScan = false;
  } else if (inDummyScan) {
    if (marker) {
      return kDummySampleValue;
    }
    inDummyScan = false;
  }
  // Only addresses up to 999 are calibrated. Higher addresses, and every word in raw-code mode,
  // return the unconverted code: a 16-bit word of 4660 on address 2000 yields 4660.0.
  if (address > 999 || rawCode) {
    return static_cast<double>(code);
  }
  // The formula works in float because ApplyCalF changes the value in place; the result is widened
  // back to double.
  float value = static_cast<float>(code);
  ApplyCalF(&value, address, static_cast<unsigned>(channels->gainIndices[channelIndex]),
            static_cast<unsigned>(channels->resolutionIndices[channelIndex]));
  return static_cast<double>(value);
}

void AvianCalibrator::PrepareForStream(const boost::shared_ptr<ZELDev>& device) {
  // Settings are re-read first so the comparison below sees this start's ZEL_STREAM_AIN_BINARY;
  // when raw-code mode and the active constants already agree, nothing is reloaded.
  ConfigsInit(*LibraryConfigurations::GetInstance());
  inDummyScan = false;
  if (rawCode && !constantsForRawCodes) {
    UseDefaultsForRawCodes(device->GetUserHandle());
  } else if (!rawCode && constantsForRawCodes) {
    LoadFromDeviceOrDefaults(device);
  }
}

void AvianCalibrator::ConfigsInit(LibraryConfigurations& configuration) {
  convertAin14 = configuration.GetBool(ZEL_STREAM_CONVERT_AIN14);
  rawCode = configuration.GetBool(ZEL_STREAM_AIN_BINARY);
  digitalDetectionDisabled = configuration.GetBool(ZEL_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED);
}

void AvianCalibrator::InitializeAvian(const boost::shared_ptr<ZELDev>& device) {
  ConfigsInit(*LibraryConfigurations::GetInstance());
  // At construction nothing is loaded yet, so one branch always runs, whereas PrepareForStream
  // acts only on a change of mode.
  if (rawCode) {
    UseDefaultsForRawCodes(device->GetUserHandle());
  } else {
    LoadFromDeviceOrDefaults(device);
  }
}

void AvianCalibrator::UseDefaultsForRawCodes(int handle) {
  Logger::GetLogger()->Log(ZEL_TRACE, "Using default calibration constants due to ZEL_STREAM_AIN_BINARY", handle);
  // Reason 0: raw-code mode is a setting rather than a load failure, so
  // GetReasonUsingDefaultValues reports no error.
  LoadDefaultCal(0);
  SetUsingDefaultValues(true);
  constantsForRawCodes = true;
}

void AvianCalibrator::LoadFromDeviceOrDefaults(const boost::shared_ptr<ZELDev>& device) {
  // Cleared up front so that a load ending in defaults still counts as chosen for calibrated mode,
  // which is what PrepareForStream compares against.
  constantsForRawCodes = false;
  const int handle = device->GetUserHandle();
  // With maxAttempts of 0 or less the loop does not run, and the defaults come with reason
  // ZELE_DEFAULT_CALIBRATION_USED.
  const int maxAttempts = LibraryConfigurations::GetInstance()->GetInt(ZEL_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS);
  int reason = ZELE_DEFAULT_CALIBRATION_USED;
  for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
    const int error = LoadCalFromDevice(device);
    if (error == 0) {
      // Constants read without error but failing their checks end the attempts at once; only
      // access errors are retried.
      if (AllValuesOk(device)) {
        SetCalLoadError(0);
        SetUsingDefaultValues(false);
        return;
      }
      Logger::GetLogger()->Log(ZEL_ERROR, "Device calibration constants invalid", handle);
      reason = ZELE_INVALID_SETTING_OR_CONSTANT;
      break;
    }
    reason = error;
    // There is no wait after the last attempt: 10 failing attempts hold the start for nine waits,
    // 4.5 s, plus the accesses themselves.
    if (attempt < maxAttempts) {
      Logger::GetLogger()->Log(ZEL_TRACE, "Retrying cal load. See ZEL_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS", handle);
      std::this_thread::sleep_for(std::chrono::milliseconds(kCalLoadRetryWaitMs));
    }
  }
  UseDefaults(device, reason);
}

void AvianCalibrator::UseDefaults(const boost::shared_ptr<ZELDev>& device, int reason) {
  const int handle = device->GetUserHandle();
  Logger::GetLogger()->Log(ZEL_WARNING, "Using default calibration constants", handle);
  LoadDefaultCal(reason);
  SetUsingDefaultValues(true);
  // The defaults pass the same AllValuesOk check; if they fail, the stream start fails with
  // ZELE_UNKNOWN_ERROR.
  if (!AllValuesOk(device)) {
    Logger::GetLogger()->Log(ZEL_ERROR, "Default calibration constants invalid", handle);
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
}

int AvianCalibrator::ReadFlashFloats(const boost::shared_ptr<ZELDev>& device, uint32_t flashAddress, int count,
                                     float* out) {
  constexpr int kMaxValues = 13;
  // The limit matches the local values array of kMaxValues doubles; a count outside 1 to 13 is
  // thrown rather than returned as an error.
  if (count < 1 || count > kMaxValues) {
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
  const int handle = device->GetUserHandle();
  int error = ZEL_eWriteAddress(device, kFlashPointer, ZEL_UINT32, static_cast<double>(flashAddress));
  if (error != 0) {
    LogLoadError(handle, "ZEL_eWriteAddress to set flash pointer", error);
    return error;
  }
  const int address = kFlashRead;
  const int type = ZEL_FLOAT32;
  const int direction = ZEL_READ;
  double values[kMaxValues];
  int failedAddress = 0;
  // One entry with count values: the device serves count consecutive FLOAT32 reads from
  // kFlashRead, and the pointer advances after each.
  error = eAddresses(device, 1, &address, &type, &direction, &count, values, &failedAddress);
  if (error != 0) {
    LogLoadError(handle, "ZEL_eAddresses to read from flash", error);
    return error;
  }
  for (int i = 0; i < count; ++i) {
    out[i] = static_cast<float>(values[i]);
  }
  return 0;
}

int AvianCalibrator::ReadFlashBlock(const boost::shared_ptr<ZELDev>& device, uint32_t flashAddress, int count,
                                    float* out) {
  constexpr int kValuesPerPass = 13;
  // Each pass moves the pointer 4 bytes per float already read: count 30 gives passes of 13, 13
  // and 4 values at flashAddress, +52 and +104.
  for (int first = 0; first < count; first += kValuesPerPass) {
    const int error = ReadFlashFloats(device, flashAddress + static_cast<uint32_t>(4 * first),
                                      std::min(kValuesPerPass, count - first), out + first);
    if (error != 0) {
      return error;
    }
  }
  return 0;
}

int AvianCalibrator::ReadFlashParts(const boost::shared_ptr<ZELDev>& device, const FlashPart* parts, int numParts,
                                    int type, double* out, const char* step) {
  constexpr int kMaxParts = 4;
  constexpr int kMaxValues = 13;
  if (numParts < 1 || numParts > kMaxParts) {
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
  // Each part becomes two access entries, a pointer write then a read, so there are up to 8
  // entries. For each part, values holds the write's value followed by its count read slots.
  int addresses[2 * kMaxParts];
  int types[2 * kMaxParts];
  int directions[2 * kMaxParts];
  int counts[2 * kMaxParts];
  double values[kMaxParts * (1 + kMaxValues)];
  int numValues = 0;
  for (int i = 0; i < numParts; ++i) {
    if (parts[i].count < 1 || parts[i].count > kMaxValues) {
      throw static_cast<int>(ZELE_UNKNOWN_ERROR);
    }
    addresses[2 * i] = kFlashPointer;
    types[2 * i] = ZEL_UINT32;
    directions[2 * i] = ZEL_WRITE;
    counts[2 * i] = 1;
    values[numValues++] = static_cast<double>(parts[i].flashAddress);
    addresses[2 * i + 1] = kFlashRead;
    types[2 * i + 1] = type;
    directions[2 * i + 1] = ZEL_READ;
    counts[2 * i + 1] = parts[i].count;
    numValues += parts[i].count;
  }
  int failedAddress = 0;
  const int error = eAddresses(device, 2 * numParts, addresses, types, directions, counts, values, &failedAddress);
  if (error != 0) {
    LogLoadError(device->GetUserHandle(), step, error);
    return error;
  }
  // Copying out skips each part's pointer slot: parts of 2 and 3 values give values [addr0, a, b,
  // addr1, c, d, e] and out a, b, c, d, e.
  int next = 0;
  for (int i = 0; i < numParts; ++i) {
    ++next;
    for (int k = 0; k < parts[i].count; ++k) {
      *out++ = values[next++];
    }
  }
  return 0;
}

void AvianCalibrator::LogLoadError(int handle, const char* step, int error) {
  // The message names the failed step, the error's text form and its number.
  Logger::GetLogger()->Log(ZEL_ERROR,
                           std::string("Error while loading calibration constants from device - ") + step +
                               " gave error: " + ErrorInterpreter::ErrorToString(error) + " (" +
                               std::to_string(error) + ")",
                           handle);
}

bool AvianCalibrator::WithinDeviation(float value, const char* name, int handle, float nominal,
                                      double deviation) const {
  const double center = static_cast<double>(nominal);
  // fabs makes the sign of deviation irrelevant: nominal 1.0 with deviation -0.1 checks against
  // [0.9, 1.1].
  const double allowed = std::fabs(deviation);
  return WithinRange(static_cast<double>(value), name, handle, center - allowed, center + allowed);
}
