#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zelsim/FaultPlan.h"
#include "zelsim/SimDeviceConfig.h"
#include "zelsim/SimModel.h"
#include "zelsim/SimRegisterMap.h"
#include "zelsim/SimStream.h"

namespace zelsim {

// One simulated device's state: identity, registers, error blocks and injected faults. Independent of
// the transport: each face (TCP, UDP; later the stream port and USB) hands it whole commands.
// Thread-safe.
class SimDevice {
 public:
  // What the transport should do with one command.
  struct Reply {
    std::vector<std::vector<uint8_t>> packets;  // sent in order; empty = stay silent
    int delayMs = 0;                            // wait this long before sending
    int closeAfterCommands = 0;                 // TCP: close once a connection has had this many
  };

  explicit SimDevice(const SimDeviceConfig& config);

  Reply Handle(const uint8_t* packet, std::size_t size);

  const SimDeviceConfig& Config() const { return config_; }
  const SimModel& Model() const { return model_; }
  uint16_t ProductId() const { return model_.productId; }
  uint32_t Serial() const { return serial_; }
  float Firmware() const { return firmware_; }
  std::string Name() const;
  SimMedium Medium() const { return config_.medium; }
  // Largest packet (command or answer) the device takes on its network medium.
  int MaxPacketBytes() const { return maxPacketBytes_; }

  // The device's auto-response stream (started and stopped through STREAM_ENABLE, 4990).
  SimStream& Stream() { return *stream_; }

  // Stream-out i (0..3), for tests (thread-safe; index outside 0..3: empty, 0, false): the values
  // played since its STREAM_OUT#_ENABLE in order (the first SimStreamOut::kMaxRecordedValues of them),
  // how many were played in all, the scans that found its buffer empty with no loop, and the values
  // waiting in its buffer.
  std::vector<double> StreamOutPlayed(int index) const { return stream_->StreamOutPlayed(index); }
  uint64_t StreamOutPlayedCount(int index) const { return stream_->StreamOutPlayedCount(index); }
  uint64_t StreamOutUnderruns(int index) const { return stream_->StreamOutUnderruns(index); }
  std::size_t StreamOutWaiting(int index) const { return stream_->StreamOutWaiting(index); }
  // Waits until stream-out index has played at least count values; false when the timeout passed first.
  bool WaitForStreamOutPlayed(int index, std::size_t count, std::chrono::milliseconds timeout) const {
    return stream_->WaitForStreamOutPlayed(index, count, timeout);
  }
  // Waits until stream-out index has counted at least count under-runs; false when the timeout passed first.
  bool WaitForStreamOutUnderruns(int index, uint64_t count, std::chrono::milliseconds timeout) const {
    return stream_->WaitForStreamOutUnderruns(index, count, timeout);
  }

  void SetFaults(const FaultPlan& faults);
  FaultPlan Faults() const;
  void ClearFaults() { SetFaults(FaultPlan()); }

  // Direct register access for tests, bypassing the wire (same semantics and errors).
  SimStatus ReadRegisters(uint16_t start, int count, uint8_t* out);
  SimStatus WriteRegisters(uint16_t start, int count, const uint8_t* data);

  // Commands received (answered or not) since start.
  uint64_t CommandCount() const;
  // Waits until at least count commands were received; false when the timeout passed first.
  bool WaitForCommandCount(uint64_t count, std::chrono::milliseconds timeout) const;

 private:
  static bool Consume(int& commands);
  SimStatus InjectedFault(uint16_t first, int count);
  int RecordError(const SimStatus& status, uint16_t transactionId);

  SimDeviceConfig config_;
  SimModel model_;
  uint32_t serial_;
  float firmware_;
  int maxPacketBytes_;

  // Before the registers: they keep a pointer to it.
  std::unique_ptr<SimStream> stream_;
  mutable std::mutex mutex_;
  mutable std::condition_variable commandArrived_;
  SimRegisterMap registers_;
  FaultPlan faults_;
  int nextErrorBlock_ = 0;
  uint64_t commandCount_ = 0;
};

}  // namespace zelsim
