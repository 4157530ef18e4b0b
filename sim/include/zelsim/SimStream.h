#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "zelsim/FaultPlan.h"
#include "zelsim/SimStreamOut.h"

namespace zelsim {

// What the stream registers held when the stream was enabled.
struct SimStreamSettings {
  double scanRate = 0.0;            // the rate the device uses (already clamped)
  std::vector<uint16_t> addresses;  // scan list
  uint32_t samplesPerPacket = 0;
  uint32_t target = 0;      // 1 TCP stream port, 2 USB stream endpoint, 16 command-response
  uint32_t burstScans = 0;  // 0 = continuous
  uint8_t streamType = 16;  // 16, or 17 (analog inputs as interleaved 24-bit values)
  // USB: packets formed before a disable stay readable from the endpoint until the next enable.
  bool keepUsbAfterStop = false;
};

// The device side of a stream: one thread per streaming device samples the StreamSignal at the scan
// rate into the device's stream buffer and sends stream packets to the TCP stream connection
// (target 1) or leaves them for the USB stream endpoint (target 2); in command-response mode
// (target 16) it forms no packets and the host takes the samples with reads of STREAM_DATA_CR
// (ReadCommandResponse). When the host does not drain fast enough the buffer fills and the device
// goes through auto-recovery. The same thread plays the stream-outs: each scan, every scan-list entry
// 4800 + i takes the next value of stream-out i (SimStreamOut), which the stream owns and guards.
// Thread-safe; lock order: owner's locks (SimDevice, SimUsbBus) before this one, which is the last.
class SimStream {
 public:
  static constexpr uint32_t kTargetEthernet = 1;
  static constexpr uint32_t kTargetUsb = 2;
  static constexpr uint32_t kTargetWifi = 4;
  static constexpr uint32_t kTargetCommandResponse = 16;
  static constexpr uint16_t kStatusRecovering = 2940;
  static constexpr uint16_t kStatusRecovered = 2941;
  static constexpr uint16_t kStatusBurstComplete = 2944;
  static constexpr std::size_t kHeaderBytes = 16;
  static constexpr uint8_t kFunction = 76;
  static constexpr uint8_t kType16 = 16;
  static constexpr uint8_t kType17 = 17;
  // Type 17: the eight analog inputs of a scan take this many words at the first AIN-only channel.
  static constexpr std::size_t kInterleavedWords = 12;
  static constexpr int kNumInterleavedInputs = 8;
  // Type 17 backlog field (outside a 2941 packet): scans waiting in units of this many.
  static constexpr std::size_t kBacklogScanUnit = 16;
  // Command-response frame: [valid samples][backlog bytes][status][additional] before the samples.
  static constexpr std::size_t kCrHeaderWords = 4;
  static constexpr std::size_t kCrMaxSamples = 125;
  // With a forced recovery, this many packets before the one carrying the dummy scan report 2940:
  // what a device in recovery sends from its buffer.
  static constexpr int kForcedRecoveryPackets = 2;

  explicit SimStream(std::size_t bufferBytes);
  ~SimStream();
  SimStream(const SimStream&) = delete;
  SimStream& operator=(const SimStream&) = delete;

  // Addresses whose values a type-17 scan carries in its interleaved block: 0..599 and 650..665.
  static constexpr bool AinOnly(uint16_t address) { return address < 600 || (address >= 650 && address <= 665); }
  // Scan-list entries that are stream-out targets (4800..4898 except 4895, 4897, 4898): they take no
  // data words; 4800 + i (i < 4) plays stream-out i, the others do nothing.
  static constexpr uint16_t kStreamOut0 = 4800;
  static constexpr bool IsStreamOutEntry(uint16_t address) {
    return address >= kStreamOut0 && address <= 4898 && address != 4895 && address != 4897 && address != 4898;
  }
  // Data words one scan takes: type 16 one per stream-in address; type 17 one per stream-in address
  // that is not AIN-only, plus kInterleavedWords when any is. 0: an out-only stream.
  static std::size_t WordsPerScan(const std::vector<uint16_t>& addresses, uint8_t streamType);
  // The 24 bytes of a type-17 scan's interleaved block: byte j holds bit 23 - j of every input c
  // (input c in bit c) of StreamSignal::Code24(c, scanIndex).
  static void Interleave(uint64_t scanIndex, uint8_t* out);

  // Starts streaming (the caller checked the settings); stops a finished burst's thread first.
  void Start(const SimStreamSettings& settings);
  // Stops streaming and drops the buffered data (but, with keepUsbAfterStop, not the packets
  // waiting for the USB endpoint); waits for the thread.
  void Stop();
  // True from Start until Stop or the end of a burst.
  bool Running() const;
  // Transaction ID of the next stream packet (0 after an enable): the ID after the last packet formed.
  uint16_t NextTransactionId() const;
  // Command-response read of n samples (1..kCrMaxSamples): fills out with kCrHeaderWords + n
  // big-endian words. False when no command-response stream is enabled.
  bool ReadCommandResponse(std::size_t n, uint8_t* out);
  void SetFaults(const FaultPlan& faults);

  // TCP face: the stream connection (the stream takes the descriptor; a second one replaces the
  // first, which is closed). DropSocket resets it.
  void AttachSocket(int fd);
  void DropSocket();
  bool HasSocket() const;
  // A network outage: nothing leaves for the stream connection (TCP would retransmit), so the
  // device's buffer fills as with a host that does not read.
  void SetOutage(bool on);

  // USB face: takes up to max bytes of sent stream packets, never across the end of a packet (a
  // short USB packet ends a bulk transfer). *packetEnded tells whether the bytes end a packet.
  std::size_t TakeUsbBytes(uint8_t* out, std::size_t max, bool* packetEnded);
  // True while packets wait for the USB stream endpoint (the USB face polls this while it has
  // stream transfers pending: a callback into the face could deadlock a stop made under its lock).
  bool HasUsbBytes() const;

  // Stream-outs, index 0..SimStreamOut::kNumStreamOuts - 1 (others: ignored, or 0 / empty / false).
  // Their state outlives stream enables; the scans due are played before each of these looks at it.
  void EnableStreamOut(int index, uint32_t bufferBytes, uint16_t target, uint8_t targetWords);
  void DisableStreamOut(int index);
  bool StreamOutEnabled(int index) const;
  // 0, or the device error that refused the values (SimStreamOut::Append).
  uint16_t WriteStreamOut(int index, SimStreamOut::ValueType type, const uint8_t* data, std::size_t n);
  uint16_t StreamOutLoopError(int index, uint32_t loopValues) const;
  void SetStreamOutLoop(int index, uint32_t loopValues);
  uint32_t StreamOutFreeValues(int index);
  // True when a stream-out may have played a value that its target register does not show yet (a
  // lock-free check for the register map's every access).
  bool OutputsPending() const { return outputsPending_.load(std::memory_order_acquire); }
  // The last value each stream-out played since the previous call; returns how many are in out.
  int TakeStreamOutOutputs(std::array<SimStreamOut::Output, SimStreamOut::kNumStreamOuts>& out);
  // Test side: values played since the stream-out's ENABLE (at most SimStreamOut::kMaxRecordedValues
  // kept, the first ones), all values played, under-runs, values waiting in its buffer.
  std::vector<double> StreamOutPlayed(int index) const;
  uint64_t StreamOutPlayedCount(int index) const;
  uint64_t StreamOutUnderruns(int index) const;
  std::size_t StreamOutWaiting(int index) const;
  // Waits until StreamOutPlayedCount(index) >= count; false when the timeout passed first.
  bool WaitForStreamOutPlayed(int index, std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until StreamOutUnderruns(index) >= count; false when the timeout passed first.
  bool WaitForStreamOutUnderruns(int index, uint64_t count, std::chrono::milliseconds timeout) const;

  // Stream packets handed to the medium since the last enable (dropped ones are not counted).
  uint64_t PacketsSent() const;
  // Waits until the device is in auto-recovery (or out of it); false when the timeout passed first.
  bool WaitForRecovering(bool recovering, std::chrono::milliseconds timeout) const;
  // Auto-recoveries ended (dummy scans placed) since the last enable.
  uint64_t Recoveries() const;

 private:
  static bool ValidOut(int index) { return index >= 0 && index < SimStreamOut::kNumStreamOuts; }
  bool WaitForStreamOut(int index, std::chrono::milliseconds timeout,
                        bool (*reached)(const SimStreamOut&, uint64_t), uint64_t count) const;
  void Run();
  void CatchUp();
  void AcquireDueScans(std::chrono::steady_clock::time_point now);
  void AcquireScan();
  void PushScan(uint64_t scanIndex);
  uint8_t* RingRoom();
  void PushDummyScan();
  void FormPackets(std::chrono::steady_clock::time_point now);
  void FormPacket(bool lastOfBurst);
  void HandOver(std::chrono::steady_clock::time_point now);
  void Stage(const uint8_t* packet);
  bool StagedRoom();
  void SendStaged(std::chrono::steady_clock::time_point now);
  int WaitMs(std::chrono::steady_clock::time_point now) const;
  void CompactRing();
  void CloseSocketLocked(bool abrupt);
  void Wake();

  const std::size_t bufferBytes_;
  int wakeFd_ = -1;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::thread thread_;
  bool stopRequested_ = false;
  bool running_ = false;
  FaultPlan faults_;
  SimStreamSettings settings_;
  int socketFd_ = -1;
  bool outage_ = false;

  std::array<SimStreamOut, SimStreamOut::kNumStreamOuts> outs_;
  std::atomic<bool> outputsPending_{false};
  mutable int outWaiters_ = 0;  // threads in WaitForStreamOutPlayed: notify only for them

  // Everything below belongs to the stream of the current enable; guarded by mutex_.
  std::vector<uint16_t> inAddresses_;  // the scan list without its stream-out entries
  std::vector<uint8_t> outEntries_;    // stream-out index of each 4800..4803 entry, in scan-list order
  std::size_t wordsPerScan_ = 0;
  std::size_t firstAin_ = 0;  // type 17: inAddresses_ position of the interleaved block (SIZE_MAX: none)
  bool commandResponse_ = false;
  bool crBurstEnded_ = false;  // the last scan of a burst went out in a command-response frame
  std::size_t packetBytes_ = 0;
  std::chrono::steady_clock::time_point startTime_;
  uint64_t nextScan_ = 0;  // scan index of the next scan due
  uint64_t scansDue_ = 0;
  // Device stream buffer: big-endian words from ringStart_ to ringEnd_.
  std::vector<uint8_t> ring_;
  std::size_t ringStart_ = 0;
  std::size_t ringEnd_ = 0;
  uint64_t wordsPushed_ = 0;
  uint64_t wordsTaken_ = 0;
  bool recovering_ = false;
  uint64_t skippedScans_ = 0;
  uint64_t recoveries_ = 0;
  bool dummyPending_ = false;
  uint64_t dummyWord_ = 0;  // absolute word index of the pending dummy scan
  uint64_t dummySkipped_ = 0;
  bool forcedDone_ = false;
  bool forced_ = false;  // the current recovery is the forced one
  bool burstFormed_ = false;
  // Packets formed, waiting for the medium (not part of the device buffer's backlog).
  std::vector<uint8_t> staged_;
  std::size_t stagedLen_ = 0;
  std::size_t stagedSent_ = 0;
  std::vector<uint8_t> packet_;    // the packet being formed
  std::vector<uint8_t> swapHeld_;  // packet k of a swap, sent after k + 1
  uint64_t packetIndex_ = 0;
  uint64_t packetsSent_ = 0;
  std::chrono::steady_clock::time_point holdUntil_;
  bool silent_ = false;
  std::size_t usbOffset_ = 0;  // bytes of the current packet already taken over USB
};

}  // namespace zelsim
