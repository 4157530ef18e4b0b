#ifndef ZEL_POSIX_ZKUSB_H
#define ZEL_POSIX_ZKUSB_H

#include <libusb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os_indep/device/DeviceTypes.h"

class LibUsbState;

// The vendor ID every Zelmark device reports; the product ID is the device
// type code.
constexpr uint16_t ZELMARK_USB_VENDOR_ID = 0x2F1D;

enum ZKUSB_TRANSFER_OPERATION : int {
  ZKUSB_WRITE = 0,   // command
  ZKUSB_READ = 1,    // command response
  ZKUSB_STREAM = 2,  // stream data
};

// All transfers are bulk transfers on interface 0.
constexpr int ZKUSB_INTERFACE = 0;

// A transfer whose cancellation has not completed after this long is left to
// libusb and its device is marked broken.
constexpr int ZKUSB_CANCEL_GRACE_MS = 500;

// The thin USB layer. Functions return counts or libusb codes and set errno;
// none throws except where noted (1241 when libusb cannot start; the endpoint
// table's 1221/1222).
void ZKUSB_Init(std::shared_ptr<LibUsbState> state);
// The installed state (one is made on first use if the platform installed none).
LibUsbState& ZKUSB_GetState();

// Attached devices with our vendor ID and that product ID; 0 (after a line on
// standard error) when the list or a descriptor cannot be read.
int ZKUSB_GetDevCount(int productId);
// Where an attached device sits: its bus number and address on that bus in
// one number. Unlike a position in libusb's list, it stays the device's own
// while others are plugged or unplugged.
constexpr int ZKUSB_Location(int busNumber, int deviceAddress) {
  return (busNumber << 8) | deviceAddress;
}
// The locations of the attached devices with our vendor ID and that product
// ID, in libusb list order (USB identifier i is element i - 1); empty (after a
// line on standard error) when the list or a descriptor cannot be read.
std::vector<int> ZKUSB_GetDevLocations(int productId);
// The same for every product ID at once, from one enumeration of the bus:
// product ID -> locations in list order.
std::map<int, std::vector<int>> ZKUSB_GetAllDevLocations();
// Opens and claims the usbIdentifier-th (1-based, libusb list order) device
// with that product ID. 0 with a null handle when there is no such device;
// otherwise 0 or a libusb error code. location (may be null) receives the
// location of the device tried, also when opening it failed, or -1.
int ZKUSB_OpenDevice(int usbIdentifier, int productId, libusb_device_handle** handle, int* location = nullptr);
// Releases interface 0 and closes. A null handle only sets EINVAL.
int ZKUSB_CloseDevice(libusb_device_handle* handle);

// Bytes moved; on a time-out the bytes that arrived, with errno ETIMEDOUT.
int ZKUSB_WriteTO(libusb_device_handle* handle, uint8_t* bytes, int count, int timeoutMs);
int ZKUSB_ReadTO(libusb_device_handle* handle, uint8_t* bytes, int count, int timeoutMs);
int ZKUSB_StreamTO(libusb_device_handle* handle, uint8_t* bytes, int count, int timeoutMs);
int ZKUSB_SetupTransfer(libusb_device_handle* handle, uint8_t* bytes, int count, int timeoutMs,
                        ZKUSB_TRANSFER_OPERATION operation);
int ZKUSB_DoTransfer(libusb_device_handle* handle, int endpoint, uint8_t* bytes, int count, int timeoutMs);
void ZKUSB_CancelTransfer(libusb_device_handle* handle, int endpoint);

// True when a transfer on this device could not be cancelled: it takes no more
// transfers until it is closed.
bool ZKUSB_IsBroken(libusb_device_handle* handle);

bool ZKUSB_isNullHandle(libusb_device_handle* handle);
// 0 for 0; otherwise sets the mapped errno and returns -1.
int ZKUSB_libusbError(int code);
int ZKUSB_libusbErrorToErrno(int code);
void ZKUSB_libusb_exit();

// Endpoint of a device type for an operation: 1222 for a type without USB,
// 1221 for an operation the type does not have.
int GetEndpoint(ZEL_DeviceType deviceType, ZKUSB_TRANSFER_OPERATION operation);
int GetPacketMaxBytes(libusb_device_handle* handle);
std::string LibUsbErrorToString(int code);

#endif
