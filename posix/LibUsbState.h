#ifndef ZEL_POSIX_LIBUSBSTATE_H
#define ZEL_POSIX_LIBUSBSTATE_H

#include <libusb.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

// The process's one share of libusb: the context, what keeps it alive, and
// the transfers in flight per device. Created by the platform, handed to the
// ZKUSB_ layer, released at platform teardown.
//
// The context lives while a device is open or a layer operation (a scope)
// runs: counting scopes as well as open devices keeps a listing on one thread
// from running on a context that the last close on another thread released.
class LibUsbState {
 public:
  // One reusable transfer per device and endpoint, so that steady traffic
  // allocates nothing of ours. Owned by its device's entry in the table; a
  // slot whose device closed while a transfer ran is freed by that transfer's
  // caller (orphaned), and a slot whose cancel never completed is left to
  // libusb for good (abandoned).
  struct TransferSlot {
    libusb_transfer* transfer = nullptr;
    int endpoint = 0;
    // The bytes libusb reads from and writes into: the slot's own, never the
    // caller's, so that a transfer left to libusb after its caller returned
    // can only write here. Grows to the largest transfer seen, then stays.
    std::vector<uint8_t> buffer;
    // Set by the completion callback; also libusb's stop condition.
    int completed = 0;
    bool busy = false;
    bool inFlight = false;
    bool orphaned = false;
    bool deviceClosed = false;
    bool abandoned = false;
  };

  static constexpr int MAX_ENDPOINTS_PER_DEVICE = 4;

  // Entry of an open device; made at open, dropped at close.
  struct DeviceTransfers {
    int productId = 0;
    // A transfer that could not be cancelled is still in libusb's hands:
    // the device takes no more transfers until it is closed and opened again.
    bool broken = false;
    std::array<TransferSlot*, MAX_ENDPOINTS_PER_DEVICE> slots{};
  };

  LibUsbState() = default;
  LibUsbState(const LibUsbState&) = delete;
  LibUsbState& operator=(const LibUsbState&) = delete;
  // Releases the context if devices were left open.
  ~LibUsbState();

  // Guards the in-flight table and every slot's flags.
  std::mutex transferLock;
  std::unordered_map<libusb_device_handle*, DeviceTransfers> inFlight;
  // Gives a slot up to libusb: kept for the life of the process, never
  // freed, since libusb may still complete its transfer. Call under the
  // transfer lock.
  static void KeepAbandoned(TransferSlot* slot);

  // Context lifetime. EnterScope initialises the context when nothing holds
  // it (1241 when libusb cannot start); JoinScope only joins a context that
  // exists (false when there is none); the others release it when the last
  // holder lets go.
  libusb_context* EnterScope();
  bool JoinScope();
  void LeaveScope();
  void DeviceOpened();
  void DeviceClosed();
  // Platform teardown: releases the context if devices are still counted
  // open. libusb_exit never runs under a scope (a transfer, a listing, an
  // open or close on another thread): this waits up to EXIT_WAIT_MS for the
  // scopes to end, and past that leaves the release to the last of them.
  // Handles still open when the context goes are closed with it: closing
  // one later touches nothing of libusb's.
  void ExitIfOpen();
  static constexpr int EXIT_WAIT_MS = 1000;

  int GetOpenCount() const;
  int GetActiveScopes() const;
  bool HasContext() const;
  // True while a teardown release waits for the last scope to end.
  bool IsReleaseDeferred() const;

 private:
  // Call under the context lock.
  void ReleaseIfUnused();
  // Call under the context lock: closes the handles that go with the
  // context (freeing what libusb holds for them) and drops their entries.
  void CloseOpenDevices();

  mutable std::mutex contextLock;
  std::condition_variable scopesEnded;
  int openCount = 0;
  int activeScopes = 0;
  // Set by the teardown: the context goes as soon as no scope holds it, even
  // with devices counted open.
  bool releaseWhenIdle = false;
  libusb_context* context = nullptr;
};

#endif
