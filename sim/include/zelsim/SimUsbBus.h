#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zelsim/SimDevice.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace zelsim {

// The USB face of simulated devices, for tests on a machine without USB: the real libusb in this
// process talks to an emulated usbfs (umockdev's preload library must be loaded, see
// PreloadActive). Each plugged device shows our vendor ID, its model's product ID, interface 0 and
// bulk endpoints 0x01 (commands), 0x82 (replies) and 0x83 (stream packets, stream target 2).
//
// How the emulation works, and the traps it avoids:
// - usbfs ioctls of each device node are answered in umockdev's handler thread: SUBMITURB (an OUT
//   URB hands its command to the SimDevice, an IN URB is parked until a reply fills it),
//   REAPURB[NDELAY], DISCARDURB (its argument is the URB's address), claim/release, capabilities.
//   As in usbfs, a claim through a second open of a node fails with EBUSY while the first holder
//   is still connected, so a second claim by the same process is seen.
// - The node is a FIFO used as a doorbell: libusb polls it for POLLOUT, so the pipe is kept full
//   (not writable) while no URB can be reaped; a regular file would make libusb spin.
// - umockdev does not report a closed client: URBs of clients that went away are dropped when seen.
// - A reply the emulation does not expect makes libusb wait forever: every caller needs time-outs.
// - Throughput is about 2,000 URBs/s: enough for function tests, not for benchmarks.
class SimUsbBus {
 public:
  static constexpr uint16_t kVendorId = 0x2F1D;
  static constexpr uint8_t kCommandEndpoint = 0x01;
  static constexpr uint8_t kReplyEndpoint = 0x82;
  static constexpr uint8_t kStreamEndpoint = 0x83;

  // Throws std::runtime_error when the preload library is not active.
  SimUsbBus();
  ~SimUsbBus();
  SimUsbBus(const SimUsbBus&) = delete;
  SimUsbBus& operator=(const SimUsbBus&) = delete;

  // Plugs a device in (medium forced to USB); returns its index. In what order libusb lists the
  // devices is libusb's choice.
  std::size_t Plug(SimDeviceConfig config);
  // Makes a device that already serves another face (e.g. a SimServer's) reachable over USB as
  // well; the caller keeps it alive for the bus's lifetime. Returns its index.
  std::size_t Attach(SimDevice& device);
  // Unplugs: URBs in flight complete with "no device", later ioctls fail, listings omit it.
  void Unplug(std::size_t index);
  // Plugs an unplugged device in again, as the same device (serial number and registers) on a new
  // device node, the way a cable put back or a power cycle looks to the host. Returns the new index.
  std::size_t Replug(std::size_t index);
  SimDevice& Device(std::size_t index);
  std::size_t Size() const;

  // Claiming the interface fails with EBUSY (another process or driver holds it).
  void SetBusy(std::size_t index, bool busy);
  // Opening the node fails with EACCES (see ScopedNoFileOverride for tests running as root).
  void SetAccessDenied(std::size_t index, bool denied);
  // The next reply delivers only its first `bytes` bytes and the rest never comes: the reading
  // URB stays pending until it is cancelled.
  void SetPartialReply(std::size_t index, int bytes);
  // DISCARDURB is acknowledged but the URB never completes (a cancel that is lost).
  void SetIgnoreCancel(std::size_t index, bool ignore);
  // URBs submitted to the device so far.
  uint64_t UrbCount(std::size_t index) const;
  // Waits until the device got at least count URBs; false when the timeout passed first.
  bool WaitForUrbCount(std::size_t index, uint64_t count, std::chrono::milliseconds timeout) const;

  static bool PreloadActive();
  // The preload list a process needs (libasan first under AddressSanitizer is the caller's part).
  static const char* PreloadLibrary() { return "libumockdev-preload.so.0"; }

  // Drops, for the calling thread, the capabilities that let root open any file, so that a node
  // without permissions is refused as it would be for a user. Restores them when destroyed.
  class ScopedNoFileOverride {
   public:
    ScopedNoFileOverride();
    ~ScopedNoFileOverride();
    ScopedNoFileOverride(const ScopedNoFileOverride&) = delete;
    ScopedNoFileOverride& operator=(const ScopedNoFileOverride&) = delete;

   private:
    uint32_t savedEffective_[2] = {0, 0};
    bool changed_ = false;
  };

 private:
  struct Urb;
  struct Reply {
    std::vector<uint8_t> bytes;
    std::size_t sent = 0;
    std::chrono::steady_clock::time_point readyAt;
    bool partial = false;
  };
  struct Node;

  std::size_t AddNode(std::unique_ptr<SimDevice> owned, SimDevice& device);
  static int OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* node);
  int HandleIoctl(Node& node, UMockdevIoctlClient* client);
  void SubmitUrb(Node& node, UMockdevIoctlClient* client);
  void ReapUrb(Node& node, UMockdevIoctlClient* client);
  void DiscardUrb(Node& node, UMockdevIoctlClient* client);
  // Moves reply bytes into parked URBs; returns the next time a delayed reply becomes ready.
  std::chrono::steady_clock::time_point Pump(Node& node);
  void PumpStream(Node& node);
  void UpdateDoorbell(Node& node);
  void DropGoneClients(Node& node);
  void TimerLoop();

  UMockdevTestbed* testbed_ = nullptr;
  std::string rootDir_;
  mutable std::mutex mutex_;
  std::condition_variable timerWake_;
  mutable std::condition_variable urbArrived_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::thread timer_;
};

}  // namespace zelsim
