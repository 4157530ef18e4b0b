/*
 * Emulates a USB bus for tests by registering devices in a umockdev testbed and answering the
 * usbfs ioctls that libusb sends to each device node. Each plugged device gets a Node, and the
 * URBs submitted to it move from parked (IN transfers waiting for data) to reapable (completed). A
 * URB moves when an OUT transfer is handed to the SimDevice, when a queued reply comes due, or
 * when the stream yields bytes. One mutex_ guards every node; the ioctl handler and a timer thread
 * both run Pump and UpdateDoorbell under it, the timer covering delayed replies and stream data
 * that no ioctl announces. Each device node is backed by a FIFO that signals a polling libusb when
 * a URB is ready to reap.
 */
#include "zelsim/SimUsbBus.h"

#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <linux/capability.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace zelsim {

namespace {

// Reading this many bytes from the full doorbell FIFO frees one page, which is what lets a poll
// for writing report the FIFO ready; UpdateDoorbell also writes buffers of this size until the
// FIFO is full.
constexpr std::size_t kPipePage = 4096;
// How soon Pump asks for another pass while a stream-endpoint URB is parked, since new stream
// bytes raise no ioctl.
constexpr auto kStreamPoll = std::chrono::milliseconds(2);

// Bytes of the descriptors file: device, one configuration, interface 0 with three bulk endpoints.
std::vector<uint8_t> Descriptors(uint16_t productId) {
  // Multi-byte fields are little-endian: the vendor and product IDs go low byte first, and each
  // endpoint's 0x00, 0x02 pair gives a 512-byte maximum packet. The configuration's total length
  // 39 counts the configuration, interface and three endpoint descriptors (9 + 9 + 21).
  return {// device
          18, 1, 0x00, 0x02, 0, 0, 0, 64, SimUsbBus::kVendorId & 0xFF, SimUsbBus::kVendorId >> 8,
          static_cast<uint8_t>(productId & 0xFF), static_cast<uint8_t>(productId >> 8), 0x00, 0x01, 0, 0, 0, 1,
          // configuration: 9 + 9 + 3 * 7 bytes
          9, 2, 39, 0, 1, 1, 0, 0x80, 50,
          // interface 0, three endpoints, vendor class
          9, 4, 0, 0, 3, 0xFF, 0, 0, 0,
          // bulk endpoints, 512-byte packets
          7, 5, SimUsbBus::kCommandEndpoint, 2, 0x00, 0x02, 0,  //
          7, 5, SimUsbBus::kReplyEndpoint, 2, 0x00, 0x02, 0,    //
          7, 5, SimUsbBus::kStreamEndpoint, 2, 0x00, 0x02, 0};
}

// Views a resolved ioctl argument as the usbfs URB struct so its status, length and endpoint can
// be read and set in place.
usbdevfs_urb* UrbOf(UMockdevIoctlData* data) {
  return reinterpret_cast<usbdevfs_urb*>(data->data);
}

}  // namespace

// One submitted URB. It holds a reference on the client connection, on the URB data and, when the
// transfer has a buffer, on the buffer data; reaping, dropping a gone client or destroying the bus
// releases all three. Moving it between queues copies the struct and erases the original, so the
// references travel rather than multiply. filled counts bytes copied into the buffer so far and
// becomes actual_length.
struct SimUsbBus::Urb {
  UMockdevIoctlClient* client = nullptr;
  UMockdevIoctlData* urb = nullptr;
  UMockdevIoctlData* buffer = nullptr;
  int filled = 0;
  bool stalled = false;  // got a partial reply; waits for its cancel
};

// State of one emulated device, reached from the ioctl callback through its heap address, which
// stays fixed while nodes_ grows. owned is set only for devices built by Plug; device always
// points at the SimDevice in use. rung records whether a page has been drained from the doorbell
// FIFO; busy makes every claim fail with EBUSY; partialBytes, when positive, cuts the next reply
// packet short and is then reset; urbCount counts accepted submissions.
struct SimUsbBus::Node {
  std::size_t index = 0;
  SimUsbBus* bus = nullptr;
  std::unique_ptr<SimDevice> owned;
  SimDevice* device = nullptr;
  std::string sysPath;
  std::string devNode;   // /dev/bus/usb/001/NNN as libusb sees it
  std::string fifoPath;  // the same in the testbed
  UMockdevIoctlBase* handler = nullptr;
  int doorbell = -1;
  bool rung = false;
  bool busy = false;
  // The connection that claimed interface 0, as usbfs keeps it: a second
  // claim through another open of the node is refused while it lives.
  UMockdevIoctlClient* claimant = nullptr;
  bool unplugged = false;
  bool ignoreCancel = false;
  int partialBytes = 0;
  uint64_t urbCount = 0;
  std::deque<Urb> parked;     // IN URBs waiting for data
  std::deque<Urb> reapable;   // completed, not yet reaped
  std::deque<Reply> replies;  // device to host
};

// Walks every loaded object with dl_iterate_phdr; the callback always returns 0, so iteration
// never stops early, and it flags any object whose path contains the preload library's name.
bool SimUsbBus::PreloadActive() {
  // umockdev_in_mock_environment only says so once a testbed exists: look for the library itself.
  int found = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* result) {
        if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "libumockdev-preload") != nullptr)
          *static_cast<int*>(result) = 1;
        return 0;
      },
      &found);
  return found != 0;
}

// The preload check comes first, so no testbed is made when the ioctls could not be intercepted.
// mkdir results are ignored, so existing directories are fine. The timer thread starts last, once
// rootDir_ and the testbed exist.
SimUsbBus::SimUsbBus() {
  if (!PreloadActive()) {
    throw std::runtime_error(
        "USB emulation needs LD_PRELOAD=libumockdev-preload.so.0 (run through ctest, or set it; under "
        "AddressSanitizer libasan goes first)");
  }
  testbed_ = umockdev_testbed_new();
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  rootDir_ = root;
  g_free(root);
  // libusb refuses to start without a usbfs directory, even with no device attached.
  for (const char* dir : {"/dev", "/dev/bus", "/dev/bus/usb", "/dev/bus/usb/001"})
    mkdir((rootDir_ + dir).c_str(), 0755);
  timer_ = std::thread([this] { TimerLoop(); });
}

// The timer thread is stopped first, so nothing pumps nodes while they are torn down. For each
// node the ioctl handler is detached before its queued URBs, claimant reference, handler and FIFO
// descriptor are released, and the testbed goes last. Queued URBs of every node, plugged or not,
// are unreferenced here.
SimUsbBus::~SimUsbBus() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  timerWake_.notify_all();
  timer_.join();
  for (std::unique_ptr<Node>& node : nodes_) {
    if (node->handler != nullptr) {
      umockdev_testbed_detach_ioctl(testbed_, node->devNode.c_str(), nullptr);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::deque<Urb>* queue : {&node->parked, &node->reapable}) {
      for (Urb& urb : *queue) {
        if (urb.buffer != nullptr)
          g_object_unref(urb.buffer);
        g_object_unref(urb.urb);
        g_object_unref(urb.client);
      }
      queue->clear();
    }
    if (node->claimant != nullptr)
      g_object_unref(node->claimant);
    if (node->handler != nullptr)
      g_object_unref(node->handler);
    if (node->doorbell >= 0)
      close(node->doorbell);
  }
  g_object_unref(testbed_);
}

// The bus owns the device built from config, which is always marked as a USB medium; returns the
// new node's index.
std::size_t SimUsbBus::Plug(SimDeviceConfig config) {
  config.medium = SimMedium::kUsb;
  auto device = std::make_unique<SimDevice>(config);
  SimDevice& borrowed = *device;
  return AddNode(std::move(device), borrowed);
}

// The caller keeps ownership and the node keeps a plain pointer, so the device must outlive the
// bus's use of it.
std::size_t SimUsbBus::Attach(SimDevice& device) {
  return AddNode(nullptr, device);
}

// Registers the device with the testbed, attaches the ioctl handler and creates the doorbell FIFO,
// all under mutex_; a throw at any step leaves nodes_ unchanged. Device numbers follow the node
// count and are never reused: with two nodes already present, devnum is 4, the node is
// /dev/bus/usb/001/004 and its sysfs name is 1-3.
std::size_t SimUsbBus::AddNode(std::unique_ptr<SimDevice> owned, SimDevice& device) {
  auto node = std::make_unique<Node>();
  node->bus = this;
  node->owned = std::move(owned);
  node->device = &device;
  std::lock_guard<std::mutex> lock(mutex_);
  node->index = nodes_.size();
  const int devnum = static_cast<int>(nodes_.size()) + 2;
  char devName[48];
  snprintf(devName, sizeof devName, "/dev/bus/usb/001/%03d", devnum);
  node->devNode = devName;
  const std::string sysName = "1-" + std::to_string(devnum - 1);
  char product[16];
  snprintf(product, sizeof product, "%04x", node->device->ProductId());
  char vendor[16];
  snprintf(vendor, sizeof vendor, "%04x", kVendorId);
  const std::string devnumText = std::to_string(devnum);
  char devnumPadded[16];
  snprintf(devnumPadded, sizeof devnumPadded, "%03d", devnum);
  // The attribute name/value pairs end at the first nullptr and the udev properties at the second;
  // DEVNUM is zero-padded to match the device node's name.
  gchar* sysPath = umockdev_testbed_add_device(
      testbed_, "usb", sysName.c_str(), nullptr, "busnum", "1", "devnum", devnumText.c_str(), "idVendor", vendor,
      "idProduct", product, "speed", "480", "bConfigurationValue", "1", nullptr, "DEVNAME", devName, "DEVTYPE",
      "usb_device", "BUSNUM", "001", "DEVNUM", devnumPadded, nullptr);
  if (sysPath == nullptr)
    throw std::runtime_error("umockdev could not add the device");
  node->sysPath = sysPath;
  g_free(sysPath);
  // The binary descriptors attribute is where sysfs readers find the device's descriptors.
  std::vector<uint8_t> descriptors = Descriptors(node->device->ProductId());
  umockdev_testbed_set_attribute_binary(testbed_, node->sysPath.c_str(), "descriptors", descriptors.data(),
                                        static_cast<int>(descriptors.size()));

  node->handler = umockdev_ioctl_base_new();
  // The Node pointer is the callback's user data; OnIoctl uses it to reach both the bus and the
  // node.
  g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(&SimUsbBus::OnIoctl), node.get());
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed_, devName, node->handler, &error)) {
    std::string message = error ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error("umockdev could not attach the usbfs handler: " + message);
  }

  // The FIFO takes the device node's place inside the testbed root, so opening the device path
  // opens the FIFO; any stale file there is removed first.
  node->fifoPath = rootDir_ + devName;
  unlink(node->fifoPath.c_str());
  if (mkfifo(node->fifoPath.c_str(), 0666) != 0)
    throw std::runtime_error("cannot make the doorbell FIFO " + node->fifoPath);
  // chmod follows mkfifo because the process umask may have cleared bits of 0666; SetAccessDenied
  // later changes the same mode.
  chmod(node->fifoPath.c_str(), 0666);
  // Opening read-write keeps the open from blocking on a FIFO with no other end, and O_NONBLOCK
  // lets UpdateDoorbell fill the pipe until a write fails.
  node->doorbell = open(node->fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (node->doorbell < 0)
    throw std::runtime_error("cannot open the doorbell FIFO");
  // Marking the doorbell rung with nothing reapable makes UpdateDoorbell fill the pipe, so a fresh
  // node starts silent.
  node->rung = true;
  UpdateDoorbell(*node);
  nodes_.push_back(std::move(node));
  return nodes_.size() - 1;
}

// Every parked URB completes with -ENODEV and whatever bytes it already held, pending replies are
// dropped, and the remove uevent precedes removal of the sysfs device. Reapable URBs stay, and
// HandleIoctl still allows reaping them after unplug; a second call returns at once.
void SimUsbBus::Unplug(std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  Node& node = *nodes_.at(index);
  if (node.unplugged)
    return;
  node.unplugged = true;
  for (Urb& urb : node.parked) {
    UrbOf(urb.urb)->status = -ENODEV;
    UrbOf(urb.urb)->actual_length = urb.filled;
    node.reapable.push_back(urb);
  }
  node.parked.clear();
  node.replies.clear();
  umockdev_testbed_uevent(testbed_, node.sysPath.c_str(), "remove");
  umockdev_testbed_remove_device(testbed_, node.sysPath.c_str());
  UpdateDoorbell(node);
}

// Creates a new node, with a new index and device number, for the same SimDevice. The lock is
// released before AddNode because AddNode takes mutex_ itself and std::mutex is not recursive.
std::size_t SimUsbBus::Replug(std::size_t index) {
  SimDevice* device = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Node& node = *nodes_.at(index);
    if (!node.unplugged)
      throw std::logic_error("Replug of a device that is plugged in");
    // The old node keeps owning the device; the bus outlives both.
    device = node.device;
  }
  return AddNode(nullptr, *device);
}

// The returned reference outlives the lock because nodes are never removed before the bus is
// destroyed.
SimDevice& SimUsbBus::Device(std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return *nodes_.at(index)->device;
}

std::size_t SimUsbBus::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nodes_.size();
}

void SimUsbBus::SetBusy(std::size_t index, bool busy) {
  std::lock_guard<std::mutex> lock(mutex_);
  nodes_.at(index)->busy = busy;
}

// Changes the FIFO's mode, so later opens of the device node fail their permission check unless
// the process can override file permissions, which ScopedNoFileOverride suspends; connections
// already open are not affected.
void SimUsbBus::SetAccessDenied(std::size_t index, bool denied) {
  std::lock_guard<std::mutex> lock(mutex_);
  chmod(nodes_.at(index)->fifoPath.c_str(), denied ? 0000 : 0666);
}

// One-shot: SubmitUrb cuts the first reply packet it queues after this call to this many bytes and
// resets the setting to 0; zero or negative leaves replies whole.
void SimUsbBus::SetPartialReply(std::size_t index, int bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  nodes_.at(index)->partialBytes = bytes;
}

// While set, DISCARDURB reports success but leaves the URB parked, so a cancel never moves it to
// the reapable queue.
void SimUsbBus::SetIgnoreCancel(std::size_t index, bool ignore) {
  std::lock_guard<std::mutex> lock(mutex_);
  nodes_.at(index)->ignoreCancel = ignore;
}

uint64_t SimUsbBus::UrbCount(std::size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nodes_.at(index)->urbCount;
}

// Wakes on each accepted submission and returns false if the count is not reached within timeout;
// rejected submissions are never counted.
bool SimUsbBus::WaitForUrbCount(std::size_t index, uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  const Node& node = *nodes_.at(index);
  return urbArrived_.wait_for(lock, timeout, [&] { return node.urbCount >= count; });
}

// Static trampoline for the handle-ioctl signal; returning TRUE, as HandleIoctl always does, tells
// umockdev the request was handled.
int SimUsbBus::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* node) {
  Node* target = static_cast<Node*>(node);
  return target->bus->HandleIoctl(*target, client);
}

// After unplug only reap and discard still work, so the client can collect its -ENODEV URBs;
// everything else fails with ENODEV. Only submit, reap and discard fall through to Pump and
// UpdateDoorbell, because only they change the queues. The timer is woken after the lock is
// dropped whenever Pump reports a deadline, so it can shorten its wait.
int SimUsbBus::HandleIoctl(Node& node, UMockdevIoctlClient* client) {
  std::unique_lock<std::mutex> lock(mutex_);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  if (node.unplugged && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY &&
      request != USBDEVFS_DISCARDURB) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      // Writes four zero bytes into the caller's capability word, reporting no optional usbfs
      // capabilities.
      UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, 4, nullptr);
      if (caps != nullptr) {
        std::memset(caps->data, 0, 4);
        g_object_unref(caps);
      }
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    // A claim fails when the device is marked busy or when another connection that is still
    // connected holds the interface; a claimant that has disconnected is replaced. A repeated
    // claim by the holder succeeds without taking a second reference.
    case USBDEVFS_CLAIMINTERFACE:
      if (node.busy || (node.claimant != nullptr && node.claimant != client &&
                        umockdev_ioctl_client_get_connected(node.claimant))) {
        umockdev_ioctl_client_complete(client, -1, EBUSY);
      } else {
        if (node.claimant != client) {
          if (node.claimant != nullptr)
            g_object_unref(node.claimant);
          node.claimant = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
        }
        umockdev_ioctl_client_complete(client, 0, 0);
      }
      return TRUE;
    // Only the holder's release drops the claim; a release from any other connection still reports
    // success.
    case USBDEVFS_RELEASEINTERFACE:
      if (node.claimant == client) {
        g_object_unref(node.claimant);
        node.claimant = nullptr;
      }
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    // No halt state is kept, so clearing one always succeeds.
    case USBDEVFS_CLEAR_HALT:
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    case USBDEVFS_SUBMITURB:
      SubmitUrb(node, client);
      break;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      ReapUrb(node, client);
      break;
    case USBDEVFS_DISCARDURB:
      DiscardUrb(node, client);
      break;
    default:
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return TRUE;
  }
  std::chrono::steady_clock::time_point next = Pump(node);
  UpdateDoorbell(node);
  lock.unlock();
  if (next != std::chrono::steady_clock::time_point::max())
    timerWake_.notify_all();
  return TRUE;
}

// Resolves the URB struct and, when it has a buffer, buffer_length bytes at the address in its
// buffer field. Only bulk transfers on the three known endpoints are accepted; otherwise the ioctl
// fails with EFAULT or EINVAL and keeps no reference. Once accepted the ioctl always succeeds, and
// the transfer's outcome arrives when the URB is reaped.
void SimUsbBus::SubmitUrb(Node& node, UMockdevIoctlClient* client) {
  UMockdevIoctlData* urbData =
      umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_urb), nullptr);
  if (urbData == nullptr) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  usbdevfs_urb* urb = UrbOf(urbData);
  UMockdevIoctlData* buffer = nullptr;
  if (urb->buffer_length > 0) {
    buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                         static_cast<gsize>(urb->buffer_length), nullptr);
    if (buffer == nullptr) {
      g_object_unref(urbData);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return;
    }
  }
  const bool isIn = (urb->endpoint & 0x80) != 0;
  if (urb->type != USBDEVFS_URB_TYPE_BULK ||
      (urb->endpoint != kCommandEndpoint && urb->endpoint != kReplyEndpoint && urb->endpoint != kStreamEndpoint)) {
    if (buffer != nullptr)
      g_object_unref(buffer);
    g_object_unref(urbData);
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  ++node.urbCount;
  urbArrived_.notify_all();
  // The extra reference keeps the connection object alive until the URB is reaped or dropped.
  g_object_ref(client);
  Urb entry{client, urbData, buffer, 0, false};
  urb->status = 0;
  urb->actual_length = 0;
  if (isIn) {
    // Stream data comes with streaming; until then the stream endpoint stays silent.
    node.parked.push_back(entry);
  } else {
    // OUT transfers are handled at once: the device receives the whole buffer, the URB becomes
    // reapable immediately with every byte reported sent, and each reply packet is queued with the
    // same ready time, now plus the reply's delay.
    const int length = urb->buffer_length;
    SimDevice::Reply reply =
        node.device->Handle(buffer ? buffer->data : nullptr, static_cast<std::size_t>(length));
    urb->actual_length = length;
    node.reapable.push_back(entry);
    const auto readyAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.delayMs);
    for (std::vector<uint8_t>& packet : reply.packets) {
      Reply queued;
      queued.bytes = std::move(packet);
      queued.readyAt = readyAt;
      // partialBytes applies only to the first packet, since it is reset here; with 3 set, a
      // 10-byte packet is cut to 3 bytes and marked partial, while a 2-byte packet stays whole but
      // is still marked partial.
      if (node.partialBytes > 0) {
        queued.partial = true;
        queued.bytes.resize(
            std::min<std::size_t>(queued.bytes.size(), static_cast<std::size_t>(node.partialBytes)));
        node.partialBytes = 0;
      }
      node.replies.push_back(std::move(queued));
    }
  }
  umockdev_ioctl_client_complete(client, 0, 0);
}

// Unreferences URBs of vanished clients first, then hands back this client's oldest reapable URB
// by writing its client-side address into the argument. REAPURB and REAPURBNDELAY get the same
// non-blocking answer: EAGAIN when nothing is ready, ENODEV once unplugged.
void SimUsbBus::ReapUrb(Node& node, UMockdevIoctlClient* client) {
  DropGoneClients(node);
  for (auto it = node.reapable.begin(); it != node.reapable.end(); ++it) {
    if (it->client != client)
      continue;
    Urb urb = *it;
    node.reapable.erase(it);
    UMockdevIoctlData* target =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*), nullptr);
    if (target != nullptr) {
      umockdev_ioctl_data_set_ptr(target, 0, urb.urb);
      g_object_unref(target);
    }
    if (urb.buffer != nullptr)
      g_object_unref(urb.buffer);
    g_object_unref(urb.urb);
    g_object_unref(urb.client);
    umockdev_ioctl_client_complete(client, 0, 0);
    return;
  }
  umockdev_ioctl_client_complete(client, -1, node.unplugged ? ENODEV : EAGAIN);
}

// Only a parked URB of the same client whose client-side address matches can be discarded; one
// already completed, or unknown, gets EINVAL. A discarded URB completes with -ENOENT and keeps the
// bytes it had received.
void SimUsbBus::DiscardUrb(Node& node, UMockdevIoctlClient* client) {
  // DISCARDURB carries the URB's address itself, not a pointer to data.
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  unsigned long address = 0;
  if (arg != nullptr && arg->data_len >= static_cast<int>(sizeof address))
    std::memcpy(&address, arg->data, sizeof address);
  for (auto it = node.parked.begin(); it != node.parked.end(); ++it) {
    if (it->client != client || it->urb->client_addr != address)
      continue;
    if (node.ignoreCancel) {
      umockdev_ioctl_client_complete(client, 0, 0);
      return;
    }
    Urb urb = *it;
    node.parked.erase(it);
    UrbOf(urb.urb)->status = -ENOENT;
    UrbOf(urb.urb)->actual_length = urb.filled;
    node.reapable.push_back(urb);
    umockdev_ioctl_client_complete(client, 0, 0);
    return;
  }
  umockdev_ioctl_client_complete(client, -1, EINVAL);
}

// Feeds due replies, front first, into the first parked reply-endpoint URB; each copy completes
// that URB, full or not, unless the reply is partial, and a reply larger than the URB spills into
// the next one. With a 600-byte reply and two parked 512-byte URBs, the first completes with 512
// bytes, the reply stays at the front with 512 sent, and the second gets the remaining 88. Returns
// the earliest time another pass is needed, or time_point::max() when none is.
std::chrono::steady_clock::time_point SimUsbBus::Pump(Node& node) {
  DropGoneClients(node);
  const auto now = std::chrono::steady_clock::now();
  auto next = std::chrono::steady_clock::time_point::max();
  for (;;) {
    auto urbIt = std::find_if(node.parked.begin(), node.parked.end(),
                              [](const Urb& urb) { return UrbOf(urb.urb)->endpoint == kReplyEndpoint; });
    // A stalled URB blocks every later reply URB, because find_if always stops at it, until it is
    // cancelled.
    if (urbIt == node.parked.end() || urbIt->stalled || node.replies.empty())
      break;
    Reply& reply = node.replies.front();
    // A reply not yet due holds back all replies behind it, and its ready time becomes the
    // deadline.
    if (reply.readyAt > now) {
      next = reply.readyAt;
      break;
    }
    usbdevfs_urb* urb = UrbOf(urbIt->urb);
    const std::size_t room = static_cast<std::size_t>(urb->buffer_length - urbIt->filled);
    const std::size_t count = std::min(room, reply.bytes.size() - reply.sent);
    if (count > 0 && urbIt->buffer != nullptr)
      std::memcpy(urbIt->buffer->data + urbIt->filled, reply.bytes.data() + reply.sent, count);
    urbIt->filled += static_cast<int>(count);
    reply.sent += count;
    urb->actual_length = urbIt->filled;
    const bool partial = reply.partial;
    if (reply.sent == reply.bytes.size())
      node.replies.pop_front();
    if (partial) {
      // The rest of this reply never comes: the URB waits to be cancelled.
      urbIt->stalled = true;
      break;
    }
    urb->status = 0;
    node.reapable.push_back(*urbIt);
    node.parked.erase(urbIt);
  }
  PumpStream(node);
  // Stream packets appear without an ioctl to announce them: look again soon.
  const bool streamWaiting = std::any_of(node.parked.begin(), node.parked.end(), [](const Urb& urb) {
    return UrbOf(urb.urb)->endpoint == kStreamEndpoint;
  });
  if (streamWaiting)
    next = std::min(next, now + kStreamPoll);
  return next;
}

void SimUsbBus::PumpStream(Node& node) {
  // A bulk IN transfer ends when its buffer is full or with the short USB packet that ends a stream
  // packet, so a URB gets at most one stream packet and a small one gets a packet in pieces.
  for (auto it = node.parked.begin(); it != node.parked.end();) {
    usbdevfs_urb* urb = UrbOf(it->urb);
    // URBs on other endpoints are skipped, and so are stream URBs with no buffer, which therefore
    // never complete here.
    if (urb->endpoint != kStreamEndpoint || it->buffer == nullptr) {
      ++it;
      continue;
    }
    bool packetEnded = false;
    const std::size_t n = node.device->Stream().TakeUsbBytes(
        it->buffer->data + it->filled, static_cast<std::size_t>(urb->buffer_length - it->filled), &packetEnded);
    // An empty stream has nothing for later URBs either, so the pass ends.
    if (n == 0)
      return;
    it->filled += static_cast<int>(n);
    urb->actual_length = it->filled;
    // Without advancing the iterator, the same URB takes more bytes on the next turn until it is
    // full, its packet ends or the stream runs dry.
    if (it->filled < urb->buffer_length && !packetEnded)
      continue;
    urb->status = 0;
    node.reapable.push_back(*it);
    it = node.parked.erase(it);
  }
}

// Releases URBs in both queues whose client has disconnected, so a closed connection leaves no
// references or reapable entries behind.
void SimUsbBus::DropGoneClients(Node& node) {
  for (std::deque<Urb>* queue : {&node.parked, &node.reapable}) {
    for (auto it = queue->begin(); it != queue->end();) {
      if (umockdev_ioctl_client_get_connected(it->client)) {
        ++it;
        continue;
      }
      if (it->buffer != nullptr)
        g_object_unref(it->buffer);
      g_object_unref(it->urb);
      g_object_unref(it->client);
      it = queue->erase(it);
    }
  }
}

// Every call is made under mutex_, which also guards the shared static page, whose contents never
// matter. ready is true when any client has a URB to reap, so every connection to the node is
// signalled alike.
void SimUsbBus::UpdateDoorbell(Node& node) {
  // libusb polls the node for POLLOUT: a full pipe is silent, one free page rings.
  static char page[kPipePage];
  const bool ready = !node.reapable.empty();
  if (ready && !node.rung) {
    (void)!read(node.doorbell, page, sizeof page);
    node.rung = true;
  } else if (!ready && node.rung) {
    // Writes until the non-blocking write fails, leaving the pipe full and the doorbell silent.
    while (write(node.doorbell, page, sizeof page) > 0) {
    }
    node.rung = false;
  }
}

// Holds mutex_ except while waiting. Each pass pumps every plugged node, then sleeps until the
// earliest deadline, or for 200 ms when there is none, or until notified. stopping_ is read under
// the lock, so the destructor's flag is seen once its notify arrives.
void SimUsbBus::TimerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    auto next = std::chrono::steady_clock::time_point::max();
    for (std::unique_ptr<Node>& node : nodes_) {
      if (node->unplugged)
        continue;
      next = std::min(next, Pump(*node));
      UpdateDoorbell(*node);
    }
    if (next == std::chrono::steady_clock::time_point::max()) {
      timerWake_.wait_for(lock, std::chrono::milliseconds(200));
    } else {
      timerWake_.wait_until(lock, next);
    }
  }
}

// Removes the three capabilities that bypass file permission checks from the effective set for
// this object's lifetime, so a test running with them still meets the FIFO's mode. Both capability
// words are saved; only the first is changed, since all three capabilities lie in it. Nothing
// changes when capget fails or none of the three is effective.
SimUsbBus::ScopedNoFileOverride::ScopedNoFileOverride() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0)
    return;
  savedEffective_[0] = data[0].effective;
  savedEffective_[1] = data[1].effective;
  const uint32_t overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
  if ((data[0].effective & overrides) == 0)
    return;
  data[0].effective &= ~overrides;
  changed_ = syscall(SYS_capset, &header, data) == 0;
}

// Restores only after a successful capset, putting back both saved effective words while keeping
// the current permitted and inheritable sets.
SimUsbBus::ScopedNoFileOverride::~ScopedNoFileOverride() {
  if (!changed_)
    return;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0)
    return;
  data[0].effective = savedEffective_[0];
  data[1].effective = savedEffective_[1];
  syscall(SYS_capset, &header, data);
}

}  // namespace zelsim
