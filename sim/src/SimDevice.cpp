/*
 * Holds one simulated device: its model, register map, stream and fault plan, all guarded by one
 * mutex. The constructor resolves serial, firmware and maximum packet size from the config or the
 * model, builds the register identity from them, and links the stream to the registers. Handle
 * runs each command through the command processor, with callbacks for fault injection and error
 * recording. It then applies the plan's reply faults: silence, delay, a stale copy, truncation and
 * extra bytes. The accessors, counters and SetFaults take the same lock.
 */
#include "zelsim/SimDevice.h"

#include <algorithm>

#include "zelsim/SimBytes.h"
#include "zelsim/SimCommandProcessor.h"

namespace zelsim {

namespace {
constexpr uint32_t kConnectionTypeEthernet = SimRegisterMap::kConnectionEthernet;
constexpr uint32_t kConnectionTypeWifi = SimRegisterMap::kConnectionWifi;
constexpr uint32_t kConnectionTypeUsb = SimRegisterMap::kConnectionUsb;

SimRegisterMap::Identity MakeIdentity(const SimDeviceConfig& config, const SimModel& model, uint32_t serial,
                                      float firmware, int maxPacket) {
  SimRegisterMap::Identity id;
  id.productId = model.productId;
  id.serial = serial;
  id.firmware = firmware;
  // Without a configured name, the default is the upper-cased model name and the serial. For
  // example, "heron" with serial 12345 gives "HERON-12345".
  if (config.name.empty()) {
    std::string upper = model.name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    id.name = upper + "-" + std::to_string(serial);
  } else {
    id.name = config.name;
  }
  id.usbMaxPacket = model.usbMaxPacket;
  id.ethernetMaxPacket = model.ethernetMaxPacket;
  id.wifiMaxPacket = model.wifiMaxPacket;
  id.flash = config.flash;
  id.anyRange = config.anyRange;
  id.maxScanRate = model.maxScanRate;
  id.maxSamplesPerSecond = model.maxSamplesPerSecond;
  id.streamType = model.streamType;
  id.maxPacketBytes = maxPacket;
  // Only the configured medium's field takes the resolved packet size; the other fields keep the
  // model's values. Any medium other than USB or WiFi counts as Ethernet.
  if (config.medium == SimMedium::kUsb) {
    id.connectionType = kConnectionTypeUsb;
    id.usbMaxPacket = static_cast<uint16_t>(maxPacket);
  } else if (config.medium == SimMedium::kWifi) {
    id.connectionType = kConnectionTypeWifi;
    id.wifiMaxPacket = static_cast<uint16_t>(maxPacket);
  } else {
    id.connectionType = kConnectionTypeEthernet;
    id.ethernetMaxPacket = static_cast<uint16_t>(maxPacket);
  }
  return id;
}

int ResolveMaxPacket(const SimDeviceConfig& config, const SimModel& model) {
  // A configured size wins but is clamped to 0xFFFF, because the identity stores it in 16 bits.
  if (config.maxPacketBytes > 0)
    return std::min(config.maxPacketBytes, 0xFFFF);
  if (config.medium == SimMedium::kUsb)
    return model.usbMaxPacket;
  return config.medium == SimMedium::kWifi ? model.wifiMaxPacket : model.ethernetMaxPacket;
}
}  // namespace

SimDevice::SimDevice(const SimDeviceConfig& config)
    : config_(config),
      model_(SimModel::ByName(config.model)),
      serial_(config.serial != 0 ? config.serial : model_.defaultSerial),
      firmware_(config.firmware != 0.0f ? config.firmware : model_.firmware),
      maxPacketBytes_(ResolveMaxPacket(config, model_)),
      stream_(std::make_unique<SimStream>(model_.streamBufferBytes)),
      registers_(MakeIdentity(config, model_, serial_, firmware_, maxPacketBytes_)),
      faults_(config.faults) {
  registers_.SetStream(stream_.get());
  stream_->SetFaults(faults_);
}

std::string SimDevice::Name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string name;
  // Each register holds two characters, high byte first. Reading stops at the first NUL.
  for (int i = 0; i < SimRegisterMap::kDeviceNameRegisters; ++i) {
    const uint16_t w = registers_.Word(static_cast<uint16_t>(SimRegisterMap::kDeviceName + i));
    const char c[2] = {static_cast<char>(w >> 8), static_cast<char>(w & 0xFF)};
    for (char ch : c) {
      if (ch == '\0')
        return name;
      name.push_back(ch);
    }
  }
  return name;
}

// A fault counter of 0 is off, a negative one never runs out, and a positive one fires that many
// times. For example, 2 gives true, true, then false.
bool SimDevice::Consume(int& commands) {
  if (commands == 0)
    return false;
  if (commands > 0)
    --commands;
  return true;
}

SimStatus SimDevice::InjectedFault(uint16_t first, int count) {
  // Computed as an int so that a range ending at 0xFFFF does not wrap.
  const int last = first + count - 1;
  // The first active rule that overlaps the range wins. Its error names the first overlapping
  // address, so a read of 100..109 against a rule starting at 105 reports 105.
  for (FaultPlan::ExceptionRule& rule : faults_.exceptionRules) {
    if (rule.commands == 0 || last < rule.firstAddress || first > rule.lastAddress)
      continue;
    Consume(rule.commands);
    return SimStatus::Fail(rule.modbusCode, rule.deviceErrorCode, std::max<uint16_t>(first, rule.firstAddress));
  }
  return SimStatus();
}

int SimDevice::RecordError(const SimStatus& status, uint16_t transactionId) {
  // Error blocks are used round robin. The returned block goes into the high nibble of the
  // exception code.
  const int block = nextErrorBlock_;
  nextErrorBlock_ = (nextErrorBlock_ + 1) % SimRegisterMap::kNumErrorBlocks;
  registers_.RecordError(block, status.deviceError, status.modbusCode, status.address, transactionId);
  return block;
}

SimDevice::Reply SimDevice::Handle(const uint8_t* packet, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted and signalled before any fault applies, so silent commands still count for
  // WaitForCommandCount.
  ++commandCount_;
  commandArrived_.notify_all();
  Reply reply;
  if (Consume(faults_.silentCommands))
    return reply;

  // The callbacks run with mutex_ held. InjectedFault and RecordError take no lock themselves, so
  // they may only run from here or under that lock.
  SimCommandProcessor::Context context{registers_, maxPacketBytes_,
                                       [this](uint16_t first, int count) { return InjectedFault(first, count); },
                                       [this](const SimStatus& s, uint16_t tid) { return RecordError(s, tid); }};
  std::vector<uint8_t> answer = SimCommandProcessor::Process(packet, size, context);
  // A request that is not Modbus gets no reply, and none of the reply faults below are consumed.
  if (answer.empty())
    return reply;

  if (Consume(faults_.delayedCommands))
    reply.delayMs = faults_.delayMs;
  // The stale copy is taken before truncation and goes out first. It carries the transaction ID
  // minus one, so 0 wraps to 0xFFFF.
  if (Consume(faults_.staleTransactionIdCommands)) {
    std::vector<uint8_t> stale = answer;
    SimBytes::Put16(stale.data(), static_cast<uint16_t>(SimBytes::Get16(answer.data()) - 1));
    reply.packets.push_back(std::move(stale));
  }
  if (Consume(faults_.truncatedCommands)) {
    // A truncation length of 0 or less empties the answer, so no packet is sent for it.
    answer.resize(
        std::min<std::size_t>(answer.size(), static_cast<std::size_t>(std::max(faults_.truncateToBytes, 0))));
  }
  // The extra-byte counter is consumed even when the answer is already empty, but 0xEE bytes are
  // only appended to a non-empty answer.
  if (Consume(faults_.extraByteCommands) && !answer.empty())
    answer.insert(answer.end(), static_cast<std::size_t>(std::max(faults_.extraBytes, 0)), 0xEE);
  if (!answer.empty())
    reply.packets.push_back(std::move(answer));
  reply.closeAfterCommands = faults_.closeAfterCommands;
  return reply;
}

void SimDevice::SetFaults(const FaultPlan& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = faults;
  // The stream is given the same plan under the device lock, so Handle never sees the two out of
  // step.
  stream_->SetFaults(faults);
}

FaultPlan SimDevice::Faults() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_;
}

SimStatus SimDevice::ReadRegisters(uint16_t start, int count, uint8_t* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  return registers_.Read(start, count, out);
}

SimStatus SimDevice::WriteRegisters(uint16_t start, int count, const uint8_t* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  return registers_.Write(start, count, data);
}

uint64_t SimDevice::CommandCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commandCount_;
}

bool SimDevice::WaitForCommandCount(uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked on each wakeup from Handle's notify. The call returns false only when
  // the count is still short once the timeout has passed.
  return commandArrived_.wait_for(lock, timeout, [&] { return commandCount_ >= count; });
}

}  // namespace zelsim
