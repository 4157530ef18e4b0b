#include "posix/ZKUSB.h"

#include <errno.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "include/ZelmarkDaq.h"
#include "os_indep/log/Logger.h"
#include "posix/LibUsbState.h"
#include "posix/ScopedContext.h"

namespace {

std::mutex installLock;
// Never destroyed: the platform's teardown, which may run after this file's
// static objects are gone, still reaches the state to release the context.
std::shared_ptr<LibUsbState>* const installedState = new std::shared_ptr<LibUsbState>();
std::atomic<LibUsbState*> currentState{nullptr};

using Clock = std::chrono::steady_clock;

// Events are handled in slices so that the time-out bounds are checked even
// when libusb has nothing to report.
constexpr int EVENT_SLICE_MS = 50;

void LIBUSB_CALL OnTransferComplete(libusb_transfer* transfer) {
  auto* slot = static_cast<LibUsbState::TransferSlot*>(transfer->user_data);
  std::lock_guard<std::mutex> lock(ZKUSB_GetState().transferLock);
  slot->inFlight = false;
  slot->completed = 1;
}

LibUsbState::TransferSlot** FindSlot(LibUsbState::DeviceTransfers& device, int endpoint) {
  for (LibUsbState::TransferSlot*& slot : device.slots) {
    if (slot != nullptr && slot->endpoint == endpoint) {
      return &slot;
    }
  }
  for (LibUsbState::TransferSlot*& slot : device.slots) {
    if (slot == nullptr) {
      return &slot;
    }
  }
  return nullptr;
}

void FreeSlot(LibUsbState::TransferSlot* slot) {
  libusb_free_transfer(slot->transfer);
  delete slot;
}

// The backstop's cancel. Under the transfer lock, where a close marks the
// transfers it orphans before it releases the handle: a cancel never reaches
// a handle that is being closed (the close ends the transfer itself).
void CancelUnlessClosing(LibUsbState& state, LibUsbState::TransferSlot* slot) {
  std::lock_guard<std::mutex> lock(state.transferLock);
  if (!slot->completed && !slot->orphaned) {
    libusb_cancel_transfer(slot->transfer);
  }
}

// libusb's code for a completion status; cancelled reads as an I/O error.
int StatusToLibusbError(int status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return 0;
    case LIBUSB_TRANSFER_ERROR:
      return LIBUSB_ERROR_IO;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_CANCELLED:
      return LIBUSB_ERROR_IO;
    case LIBUSB_TRANSFER_STALL:
      return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
      return LIBUSB_ERROR_OVERFLOW;
    default:
      return LIBUSB_ERROR_OTHER;
  }
}

}  // namespace

void ZKUSB_Init(std::shared_ptr<LibUsbState> state) {
  // The first state installed stays: devices opened through it and the
  // completion callbacks of their transfers refer to it.
  std::lock_guard<std::mutex> lock(installLock);
  if (!*installedState && state) {
    *installedState = std::move(state);
    currentState.store(installedState->get());
  }
}

LibUsbState& ZKUSB_GetState() {
  LibUsbState* state = currentState.load();
  if (state != nullptr) {
    return *state;
  }
  std::lock_guard<std::mutex> lock(installLock);
  if (!*installedState) {
    *installedState = std::make_shared<LibUsbState>();
    currentState.store(installedState->get());
  }
  return **installedState;
}

bool ZKUSB_isNullHandle(libusb_device_handle* handle) {
  if (handle == nullptr) {
    errno = EINVAL;
    return true;
  }
  return false;
}

int ZKUSB_libusbErrorToErrno(int code) {
  switch (code) {
    case LIBUSB_ERROR_IO:
      return EIO;
    case LIBUSB_ERROR_INVALID_PARAM:
      return EINVAL;
    case LIBUSB_ERROR_ACCESS:
      return EACCES;
    case LIBUSB_ERROR_NO_DEVICE:
      return ENXIO;
    case LIBUSB_ERROR_NOT_FOUND:
      return ENOENT;
    case LIBUSB_ERROR_BUSY:
      return EBUSY;
    case LIBUSB_ERROR_TIMEOUT:
      return ETIMEDOUT;
    case LIBUSB_ERROR_OVERFLOW:
      return EOVERFLOW;
    case LIBUSB_ERROR_PIPE:
      return EPIPE;
    case LIBUSB_ERROR_INTERRUPTED:
      return EINTR;
    case LIBUSB_ERROR_NO_MEM:
      return ENOMEM;
    default:
      return ENOSYS;
  }
}

int ZKUSB_libusbError(int code) {
  if (code == 0) {
    return 0;
  }
  errno = ZKUSB_libusbErrorToErrno(code);
  return -1;
}

std::string LibUsbErrorToString(int code) {
  switch (code) {
    case LIBUSB_ERROR_IO:
      return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
      return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
      return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
      return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
      return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
      return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
      return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
      return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
      return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
      return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
      return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER:
      return "LIBUSB_ERROR_OTHER";
    default:
      return std::to_string(code);
  }
}

int GetEndpoint(ZEL_DeviceType deviceType, ZKUSB_TRANSFER_OPERATION operation) {
  switch (deviceType) {
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
    case 8:
    case 13:
      return operation == ZKUSB_WRITE ? 0x01 : operation == ZKUSB_READ ? 0x82 : 0x83;
    case 9:
      return operation == ZKUSB_WRITE ? 0x01 : operation == ZKUSB_READ ? 0x81 : 0x82;
    case 200:
    case 204:
      if (operation == ZKUSB_STREAM) {
        throw static_cast<int>(ZELE_UNKNOWN_ERROR);
      }
      return operation == ZKUSB_WRITE ? 0x01 : 0x82;
    default:
      throw static_cast<int>(ZELE_INVALID_DEVICE_TYPE);
  }
}

int GetPacketMaxBytes(libusb_device_handle*) {
  return 64;
}

int ZKUSB_GetDevCount(int productId) {
  return static_cast<int>(ZKUSB_GetDevLocations(productId).size());
}

std::vector<int> ZKUSB_GetDevLocations(int productId) {
  std::map<int, std::vector<int>> all = ZKUSB_GetAllDevLocations();
  auto found = all.find(productId);
  return found != all.end() ? found->second : std::vector<int>();
}

std::map<int, std::vector<int>> ZKUSB_GetAllDevLocations() {
  std::map<int, std::vector<int>> locations;
  LibUsbState& state = ZKUSB_GetState();
  ScopedContext scope(state);
  libusb_device** list = nullptr;
  ssize_t numDevices = libusb_get_device_list(scope.Get(), &list);
  if (numDevices < 0) {
    fprintf(stderr, "failed to get device list\n");
    return locations;
  }
  for (ssize_t i = 0; i < numDevices; ++i) {
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(list[i], &descriptor) != 0) {
      fprintf(stderr, "failed to get device descriptor\n");
      locations.clear();
      break;
    }
    if (descriptor.idVendor == ZELMARK_USB_VENDOR_ID) {
      locations[descriptor.idProduct].push_back(
          ZKUSB_Location(libusb_get_bus_number(list[i]), libusb_get_device_address(list[i])));
    }
  }
  libusb_free_device_list(list, 1);
  return locations;
}

int ZKUSB_OpenDevice(int usbIdentifier, int productId, libusb_device_handle** handle, int* location) {
  *handle = nullptr;
  if (location != nullptr) {
    *location = -1;
  }
  LibUsbState& state = ZKUSB_GetState();
  ScopedContext scope(state);
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  libusb_device** list = nullptr;
  ssize_t numDevices = libusb_get_device_list(scope.Get(), &list);
  if (numDevices < 0) {
    int code = static_cast<int>(numDevices);
    logger->Logf(ZEL_ERROR, "failed to get device list: %s", LibUsbErrorToString(code).c_str());
    return code;
  }
  int result = 0;
  int matching = 0;
  for (ssize_t i = 0; i < numDevices; ++i) {
    libusb_device_descriptor descriptor;
    int code = libusb_get_device_descriptor(list[i], &descriptor);
    if (code != 0) {
      logger->Logf(ZEL_ERROR, "failed to get device descriptor: %s", LibUsbErrorToString(code).c_str());
      result = code;
      break;
    }
    if (descriptor.idVendor != ZELMARK_USB_VENDOR_ID || descriptor.idProduct != productId) {
      continue;
    }
    if (++matching != usbIdentifier) {
      continue;
    }
    if (location != nullptr) {
      *location = ZKUSB_Location(libusb_get_bus_number(list[i]), libusb_get_device_address(list[i]));
    }
    libusb_device_handle* opened = nullptr;
    result = libusb_open(list[i], &opened);
    if (result != 0) {
      break;
    }
    result = libusb_claim_interface(opened, ZKUSB_INTERFACE);
    if (result != 0) {
      libusb_close(opened);
      break;
    }
    {
      // The device's entry is made here, so that steady traffic finds it
      // without allocating.
      std::lock_guard<std::mutex> lock(state.transferLock);
      LibUsbState::DeviceTransfers& entry = state.inFlight[opened];
      entry = LibUsbState::DeviceTransfers();
      entry.productId = productId;
    }
    state.DeviceOpened();
    *handle = opened;
    break;
  }
  libusb_free_device_list(list, 1);
  return result;
}

int ZKUSB_CloseDevice(libusb_device_handle* handle) {
  if (ZKUSB_isNullHandle(handle)) {
    return 0;
  }
  LibUsbState& state = ZKUSB_GetState();
  // The context must outlive the close; when it is gone (released at
  // teardown with this device still open), so is the handle.
  if (!state.JoinScope()) {
    errno = ENODEV;
    return LIBUSB_ERROR_NO_DEVICE;
  }
  struct ScopeExit {
    LibUsbState& state;
    ~ScopeExit() { state.LeaveScope(); }
  } leave{state};
  LibUsbState::DeviceTransfers entry;
  {
    // Transfers started from now on find no entry and fail; the slots of
    // transfers still running are freed by their callers. A transfer's
    // deadline cancel looks at the orphaned flag under this same lock, so
    // no cancel reaches the handle once its close has begun.
    std::lock_guard<std::mutex> lock(state.transferLock);
    auto found = state.inFlight.find(handle);
    if (found == state.inFlight.end()) {
      // Closed already, or closed with its context: libusb no longer
      // knows the handle.
      errno = ENODEV;
      return LIBUSB_ERROR_NO_DEVICE;
    }
    entry = found->second;
    state.inFlight.erase(found);
    for (LibUsbState::TransferSlot* slot : entry.slots) {
      if (slot != nullptr && slot->busy) {
        slot->orphaned = true;
      }
    }
  }
  int result = libusb_release_interface(handle, ZKUSB_INTERFACE);
  // libusb_close may wait for the thread that handles events, which may be
  // in a completion callback waiting for the transfer lock: not held here.
  libusb_close(handle);
  {
    std::lock_guard<std::mutex> lock(state.transferLock);
    for (LibUsbState::TransferSlot* slot : entry.slots) {
      if (slot == nullptr) {
        continue;
      }
      // A slot still busy is freed by its caller once it sees the close.
      if (slot->orphaned && slot->busy) {
        slot->deviceClosed = true;
      } else {
        FreeSlot(slot);
      }
    }
  }
  state.DeviceClosed();
  return result;
}

int ZKUSB_WriteTO(libusb_device_handle* handle, uint8_t* bytes, int count, int timeoutMs) {
  return ZKUSB_SetupTransfer(handle, bytes, count, timeoutMs, ZKUSB_WRITE);
}

int ZKUSB_ReadTO(libusb_device_handle* handle, uint8_t* bytes, int count, int timeoutMs) {
  return ZKUSB_SetupTransfer(handle, bytes, count, timeoutMs, ZKUSB_READ);
}

int ZKUSB_StreamTO(libusb_device_handle* handle, uint8_t* bytes, int count, int timeoutMs) {
  return ZKUSB_SetupTransfer(handle, bytes, count, timeoutMs, ZKUSB_STREAM);
}

int ZKUSB_SetupTransfer(libusb_device_handle* handle, uint8_t* bytes, int count, int timeoutMs,
                        ZKUSB_TRANSFER_OPERATION operation) {
  if (ZKUSB_isNullHandle(handle)) {
    return 0;
  }
  // The product ID was noted at open, so a transfer never reads the
  // descriptor of a handle that another thread may be closing.
  int productId = 0;
  {
    LibUsbState& state = ZKUSB_GetState();
    std::lock_guard<std::mutex> lock(state.transferLock);
    auto found = state.inFlight.find(handle);
    if (found == state.inFlight.end()) {
      errno = ENODEV;
      return 0;
    }
    productId = found->second.productId;
  }
  return ZKUSB_DoTransfer(handle, GetEndpoint(productId, operation), bytes, count, timeoutMs);
}

int ZKUSB_DoTransfer(libusb_device_handle* handle, int endpoint, uint8_t* bytes, int count, int timeoutMs) {
  if (ZKUSB_isNullHandle(handle)) {
    return 0;
  }
  if (endpoint != 0x01 && endpoint <= 0x80) {
    Logger::GetLogger()->Logf(
        ZEL_ERROR, "ZKUSB_DoTransfer warning: Got endpoint = %d, however this not a known endpoint.", endpoint);
  }
  if (count < 0) {
    errno = EINVAL;
    return 0;
  }
  // libusb reads a time-out of 0 as "wait for ever", and the backstop below
  // would never run: a silent device would hold the caller, and every close
  // waiting for it, for good. The shortest real wait stands in for it.
  if (timeoutMs <= 0) {
    timeoutMs = 1;
  }
  const bool isIn = (endpoint & LIBUSB_ENDPOINT_IN) != 0;
  LibUsbState& state = ZKUSB_GetState();
  // Held from before the submission, so the context cannot be released
  // between the submission and the wait.
  ScopedContext scope(state);
  LibUsbState::TransferSlot* slot = nullptr;
  Clock::time_point submitted;
  {
    std::lock_guard<std::mutex> lock(state.transferLock);
    auto found = state.inFlight.find(handle);
    if (found == state.inFlight.end()) {
      errno = ENODEV;
      return 0;
    }
    if (found->second.broken) {
      errno = EIO;
      return 0;
    }
    LibUsbState::TransferSlot** place = FindSlot(found->second, endpoint);
    if (place == nullptr) {
      errno = EINVAL;
      return 0;
    }
    if (*place == nullptr) {
      libusb_transfer* transfer = libusb_alloc_transfer(0);
      if (transfer == nullptr) {
        errno = ENOMEM;
        return 0;
      }
      *place = new LibUsbState::TransferSlot();
      (*place)->transfer = transfer;
      (*place)->endpoint = endpoint;
    }
    slot = *place;
    if (slot->busy) {
      // One transfer per endpoint at a time.
      errno = EBUSY;
      return 0;
    }
    // libusb works on the slot's buffer: the caller's (often on its stack)
    // is copied in and out, so a transfer that outlives its caller never
    // touches it.
    if (slot->buffer.size() < static_cast<size_t>(count)) {
      try {
        slot->buffer.resize(static_cast<size_t>(count));
      } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return 0;
      }
    }
    if (!isIn && count > 0) {
      memcpy(slot->buffer.data(), bytes, static_cast<size_t>(count));
    }
    slot->completed = 0;
    libusb_fill_bulk_transfer(slot->transfer, handle, static_cast<unsigned char>(endpoint), slot->buffer.data(),
                              count, OnTransferComplete, slot, static_cast<unsigned int>(timeoutMs));
    int submitResult = libusb_submit_transfer(slot->transfer);
    if (submitResult != 0) {
      errno = submitResult == LIBUSB_ERROR_TIMEOUT ? ETIMEDOUT : ZKUSB_libusbErrorToErrno(submitResult);
      return 0;
    }
    slot->busy = true;
    slot->inFlight = true;
    submitted = Clock::now();
  }

  bool cancelledForTimeout = false;
  bool deviceClosed = false;
  Clock::time_point cancelDeadline = Clock::time_point::max();
  const Clock::time_point deadline = submitted + std::chrono::milliseconds(timeoutMs);
  {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(state.transferLock);
        if (slot->completed) {
          break;
        }
        if (slot->deviceClosed) {
          // libusb dropped the transfer when the device was closed under it.
          deviceClosed = true;
          break;
        }
      }
      Clock::time_point now = Clock::now();
      if (now >= cancelDeadline) {
        // The cancel never completed: leave the transfer to libusb (it may
        // still write into it) and take the device out of service.
        std::lock_guard<std::mutex> lock(state.transferLock);
        if (slot->completed) {
          break;
        }
        slot->abandoned = true;
        LibUsbState::KeepAbandoned(slot);
        auto found = state.inFlight.find(handle);
        if (found != state.inFlight.end()) {
          found->second.broken = true;
          for (LibUsbState::TransferSlot*& owned : found->second.slots) {
            if (owned == slot) {
              owned = nullptr;
            }
          }
        }
        Logger::GetLogger()->Logf(ZEL_ERROR,
                                  "ZKUSB_DoTransfer: the transfer on endpoint %d was not cancelled within %d ms; "
                                  "the device is marked broken",
                                  endpoint, ZKUSB_CANCEL_GRACE_MS);
        errno = EIO;
        return 0;
      }
      if (now >= deadline && !cancelledForTimeout) {
        // libusb times the transfer out itself; this is the backstop.
        CancelUnlessClosing(state, slot);
        cancelledForTimeout = true;
        cancelDeadline = now + std::chrono::milliseconds(ZKUSB_CANCEL_GRACE_MS);
      }
      Clock::time_point wakeAt = cancelledForTimeout ? cancelDeadline : deadline;
      long long sliceMs = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count() + 1;
      if (sliceMs > EVENT_SLICE_MS) {
        sliceMs = EVENT_SLICE_MS;
      }
      timeval slice{0, static_cast<suseconds_t>(sliceMs * 1000)};
      int eventResult = libusb_handle_events_timeout_completed(scope.Get(), &slice, &slot->completed);
      if (eventResult < 0 && eventResult != LIBUSB_ERROR_INTERRUPTED &&
          cancelDeadline == Clock::time_point::max()) {
        CancelUnlessClosing(state, slot);
        cancelDeadline = Clock::now() + std::chrono::milliseconds(ZKUSB_CANCEL_GRACE_MS);
      }
    }
  }

  int status = deviceClosed ? LIBUSB_TRANSFER_NO_DEVICE : slot->transfer->status;
  int moved = deviceClosed ? 0 : slot->transfer->actual_length;
  if (moved < 0 || moved > count) {
    moved = 0;
  }
  if (isIn && moved > 0) {
    memcpy(bytes, slot->buffer.data(), static_cast<size_t>(moved));
  }
  {
    std::lock_guard<std::mutex> lock(state.transferLock);
    slot->busy = false;
    // Closed under us: free it if the close already passed its last look.
    if (slot->orphaned && slot->deviceClosed) {
      FreeSlot(slot);
    }
  }
  if (status > LIBUSB_TRANSFER_OVERFLOW) {
    errno = ENOSYS;
    return 0;
  }
  int code = StatusToLibusbError(status);
  if (status == LIBUSB_TRANSFER_CANCELLED && cancelledForTimeout) {
    // Cancelled because time ran out: what arrived counts.
    code = LIBUSB_ERROR_TIMEOUT;
  }
  if (code == 0) {
    return moved;
  }
  if (code == LIBUSB_ERROR_TIMEOUT) {
    errno = ETIMEDOUT;
    return moved;
  }
  ZKUSB_libusbError(code);
  return 0;
}

void ZKUSB_CancelTransfer(libusb_device_handle* handle, int endpoint) {
  if (ZKUSB_isNullHandle(handle)) {
    return;
  }
  LibUsbState& state = ZKUSB_GetState();
  std::lock_guard<std::mutex> lock(state.transferLock);
  auto found = state.inFlight.find(handle);
  if (found == state.inFlight.end()) {
    return;
  }
  for (LibUsbState::TransferSlot* slot : found->second.slots) {
    if (slot != nullptr && slot->endpoint == endpoint && slot->inFlight) {
      libusb_cancel_transfer(slot->transfer);
    }
  }
}

bool ZKUSB_IsBroken(libusb_device_handle* handle) {
  LibUsbState& state = ZKUSB_GetState();
  std::lock_guard<std::mutex> lock(state.transferLock);
  auto found = state.inFlight.find(handle);
  return found != state.inFlight.end() && found->second.broken;
}

void ZKUSB_libusb_exit() {
  ZKUSB_GetState().ExitIfOpen();
}
