#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "zelsim/SimCalibration.h"
#include "zelsim/SimStatus.h"
#include "zelsim/SimStream.h"

namespace zelsim {

// The 65536 16-bit registers of one device and what reading or writing each of them does.
// Not thread-safe: the owning SimDevice serialises access.
class SimRegisterMap {
 public:
  static constexpr int kNumRegisters = 65536;
  static constexpr int kNumAin = 14;
  static constexpr int kNumDio = 23;
  static constexpr int kNumErrorBlocks = 16;
  static constexpr std::size_t kByteBufferCapacity = 2048;

  // Addresses (16-bit register units).
  static constexpr uint16_t kAin0 = 0;
  static constexpr uint16_t kDac0 = 1000;
  static constexpr uint16_t kDac1 = 1002;
  static constexpr uint16_t kDio0 = 2000;
  static constexpr uint16_t kDioState = 2800;
  static constexpr uint16_t kDioDirection = 2850;
  static constexpr uint16_t kStreamScanRate = 4002;
  static constexpr uint16_t kStreamNumAddresses = 4004;
  static constexpr uint16_t kStreamSamplesPerPacket = 4006;
  static constexpr uint16_t kStreamSettlingUs = 4008;
  static constexpr uint16_t kStreamTarget = 4016;
  static constexpr uint16_t kStreamDataType = 4018;
  static constexpr uint16_t kStreamNumScans = 4020;
  static constexpr uint16_t kStreamLastTransactionId = 4038;
  // Stream-out i: UINT32 families at base + 2i, the U16 buffer at base + i.
  static constexpr uint16_t kStreamOutTarget0 = 4040;
  static constexpr uint16_t kStreamOutBufferBytes0 = 4050;
  static constexpr uint16_t kStreamOutLoopValues0 = 4060;
  static constexpr uint16_t kStreamOutSetLoop0 = 4070;
  static constexpr uint16_t kStreamOutStatus0 = 4080;
  static constexpr uint16_t kStreamOutEnable0 = 4090;
  static constexpr uint16_t kStreamOutBufferU16_0 = 4400;
  static constexpr uint16_t kStreamOutBufferU32_0 = 4410;
  static constexpr uint16_t kStreamOutBufferF32_0 = 4420;
  static constexpr uint16_t kStreamScanList0 = 4100;
  // Read only, command-response streaming: a frame starting here of n + 4 registers (1 <= n <= 125).
  static constexpr uint16_t kStreamDataCr = 4500;
  static constexpr int kMaxStreamAddresses = 128;
  static constexpr uint16_t kStreamEnable = 4990;
  static constexpr uint16_t kAinRange0 = 40000;
  static constexpr uint16_t kAinResolution0 = 41000;
  static constexpr uint16_t kAinSettling0 = 42000;
  static constexpr uint16_t kAinAllRange = 43900;
  static constexpr uint16_t kAinAllResolution = 43903;
  static constexpr uint16_t kAinAllSettling = 43904;
  static constexpr uint16_t kConnectionType = 49600;
  static constexpr uint16_t kUsbMaxPacket = 49900;
  static constexpr uint16_t kEthernetMaxPacket = 49910;
  static constexpr uint16_t kWifiMaxPacket = 49920;
  static constexpr uint16_t kErrorBlock0 = 55000;
  static constexpr uint16_t kTest = 55100;
  static constexpr uint16_t kTestUint16 = 55110;
  static constexpr uint16_t kTestUint32 = 55120;
  static constexpr uint16_t kTestInt32 = 55122;
  static constexpr uint16_t kTestFloat32 = 55124;
  static constexpr uint16_t kTestByteBuffer = 55200;
  static constexpr uint16_t kFirmwareVersion = 60004;
  static constexpr uint16_t kSerialNumber = 60028;
  static constexpr uint16_t kDeviceName = 60500;
  static constexpr int kDeviceNameRegisters = 25;
  static constexpr uint16_t kProductId = 65000;

  // Connection types (CONNECTION_TYPE).
  static constexpr uint32_t kConnectionUsb = 10;
  static constexpr uint32_t kConnectionEthernet = 11;
  static constexpr uint32_t kConnectionWifi = 12;
  // The Osprey's ranges in volts, range index 0..10, and how close a written range must come.
  static constexpr int kNumOspreyRanges = 11;
  static constexpr float kOspreyRanges[kNumOspreyRanges] = {11.0f, 9.6f,  4.8f,   2.4f,   1.2f,  0.6f,
                                                            0.3f,  0.15f, 0.075f, 0.036f, 0.018f};
  static constexpr float kRangeTolerance = 1e-3f;  // relative

  static constexpr uint32_t kTestValue = 0x00112233;

  struct Identity {
    uint16_t productId = 0;
    uint32_t serial = 0;
    float firmware = 0.0f;
    std::string name;
    uint32_t connectionType = 11;  // 10 USB, 11 Ethernet, 12 WiFi
    uint16_t usbMaxPacket = 64;
    uint16_t ethernetMaxPacket = 1040;
    uint16_t wifiMaxPacket = 500;
    SimFlashSetup flash;
    // Range registers take any positive value (firmware that does not check).
    bool anyRange = false;
    // Stream limits of the model (SimModel) and the packet maximum of the medium answering.
    double maxScanRate = 200000.0;
    double maxSamplesPerSecond = 1000000.0;
    uint8_t streamType = 16;
    int maxPacketBytes = 1040;
  };

  explicit SimRegisterMap(const Identity& identity);

  // The stream that STREAM_ENABLE starts and stops (owned by the device; null: no stream).
  void SetStream(SimStream* stream) { stream_ = stream; }
  // The scan rate the device uses for the current settings: the requested one, clamped to the
  // model's limits; 0 when the request was not positive.
  double EffectiveScanRate() const;

  // Reads count registers starting at start into out (2 x count bytes, big-endian).
  SimStatus Read(uint16_t start, int count, uint8_t* out);
  // Writes count registers from data. A frame is applied whole or not at all.
  SimStatus Write(uint16_t start, int count, const uint8_t* data);

  // Fills error-information block n with the four registers the host reads back.
  void RecordError(int block, uint16_t deviceError, uint16_t modbusCode, uint16_t address, uint16_t transactionId);

  // The value AIN n returns with the given range (documented in REGISTERS.md).
  static float AinValue(int channel, float range);

  uint16_t Word(uint16_t address) const { return words_[address]; }
  std::size_t ByteBufferSize() const { return byteBuffer_.size(); }

 private:
  enum class Access : uint8_t { kNone, kReadOnly, kReadWrite, kWriteOnly };
  enum class Kind : uint8_t {
    kPlain,
    kAin,
    kDioLine,
    kDioState,
    kDioDirection,
    kAinRange,
    kAinResolution,
    kAinSettling,
    kAllRange,
    kAllResolution,
    kAllSettling,
    kByteBuffer,
    kStreamEnable,
    kStreamScanRate,
    kStreamNumAddresses,
    kStreamSettling,
    kStreamScanListEntry,
    kStreamLastTransactionId,
    kStreamOutTarget,
    kStreamOutBufferBytes,
    kStreamOutSetLoop,
    kStreamOutStatus,
    kStreamOutEnable,
    kStreamOutBuffer,
  };
  struct Cell {
    Access access = Access::kNone;
    Kind kind = Kind::kPlain;
    uint8_t index = 0;     // channel or line number
    uint8_t numWords = 1;  // words of the register this cell belongs to
    uint16_t start = 0;    // first word of that register
  };

  void Define(uint16_t start, int numWords, Access access, Kind kind = Kind::kPlain, uint8_t index = 0);
  void Set32(uint16_t address, uint32_t value);
  void SetFloat(uint16_t address, float value);
  uint32_t Get32(uint16_t address) const;
  float GetFloat(uint16_t address) const;
  void Refresh(const Cell& cell);
  SimStatus Validate(const Cell& cell, const std::vector<uint16_t>& newWords) const;
  SimStatus ReadCommandResponse(int count, uint8_t* out);
  bool RangeAccepted(int channel, float value) const;
  // Device error of enabling the stream with the current settings, 0 if it may start.
  uint16_t StreamStartError() const;
  SimStreamSettings StreamSettings() const;
  void Apply(const Cell& cell, const std::vector<uint16_t>& newWords);
  // A register a stream-out may play into: a whole writable output or scratch register of 1 or 2 words.
  bool StreamOutTargetWritable(uint32_t address) const;
  SimStatus WriteStreamOutBuffer(const Cell& cell, int count, const uint8_t* data);
  // Writes the values the stream-outs played last into their target registers.
  void ApplyStreamOutOutputs();

  std::vector<uint16_t> words_;
  std::vector<Cell> cells_;
  uint32_t dioState_ = 0;
  uint32_t dioDirection_ = 0;
  std::deque<uint8_t> byteBuffer_;
  SimCalibrationFlash flash_;
  Identity identity_;
  float requestedScanRate_ = 0.0f;
  SimStream* stream_ = nullptr;
};

}  // namespace zelsim
