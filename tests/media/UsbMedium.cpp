// The USB medium of the command-path suite: the simulated device, reached
// through the simulator's emulated USB bus by the real libusb.
#include <algorithm>
#include <boost/make_shared.hpp>
#include <memory>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "media/MediumUnderTest.h"
#include "posix/NixUSBConnection.h"
#include "posix/ZKUSB.h"
#include "zelsim/SimUsbBus.h"

namespace {

class UsbMedium : public MediumUnderTest {
 public:
  ~UsbMedium() override {
    // The bus goes before the devices it serves.
    bus.reset();
  }
  std::string Name() const override { return "USB"; }
  // The emulation's in-process server closes its side of each device's
  // sockets when its thread gets to it; tests/usb counts the descriptors
  // that are ours.
  bool CountsSockets() const override { return false; }
  boost::shared_ptr<Connection> Connect(zelsim::SimServer& device, int userHandle) override {
    if (!bus) {
      bus = std::make_unique<zelsim::SimUsbBus>();
    }
    // Attached once; a later connection to the same device reopens it.
    std::shared_ptr<zelsim::SimDevice> simDevice = device.DevicePtr();
    if (std::find(devices.begin(), devices.end(), simDevice) == devices.end()) {
      devices.push_back(simDevice);
      bus->Attach(*simDevice);
    }
    const int productId = device.Device().ProductId();
    // Each device is the only one of its product on this bus.
    libusb_device_handle* handle = nullptr;
    int result = ZKUSB_OpenDevice(1, productId, &handle);
    if (result != 0 || handle == nullptr) {
      throw static_cast<int>(result == 0 ? ZELE_NO_MATCHING_DEVICE : ZELE_USB_OPEN_FAILED);
    }
    return boost::make_shared<NixUSBConnection>(0, 1, 1, LowLevelHandle(handle), userHandle);
  }

 private:
  std::vector<std::shared_ptr<zelsim::SimDevice>> devices;
  std::unique_ptr<zelsim::SimUsbBus> bus;
};

}  // namespace

std::unique_ptr<MediumUnderTest> MakeUsbMedium() {
  return std::unique_ptr<MediumUnderTest>(new UsbMedium());
}
