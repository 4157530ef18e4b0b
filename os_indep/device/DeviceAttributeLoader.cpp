/*
 * Reads a newly opened device's identity and limits over its connection and stores them in the
 * connection's DevAttributes. LoadAttributes runs fixed steps in order: device type, provisional
 * packet size, medium, reported packet size, serial number, firmware and, where expected, the
 * name. Each step reads registers through the injectable reader, which defaults to a single
 * feedback command through the pipeline. Every read adds a success or failure entry to the JSON
 * record. The first failure that matters ends the load through Fail(), which throws either a
 * per-model error code or the record itself.
 */
#include "os_indep/device/DeviceAttributeLoader.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "api/DecoratedAPI.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/command/OperationalConstraints.h"
#include "os_indep/command/UserIntent.h"
#include "os_indep/command/ZKPipeline.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/log/Logger.h"
#include "os_indep/transport/Connection.h"
#include "os_indep/util/StopToken.h"

namespace {

// Packet limits for each medium, used until the device reports its own or when it reports none.
// Only types accepted by IsAvianType get the network sizes; all others keep the USB size on any
// medium.
const int kUSBPacketMaxBytes = 64;
const int kEthernetPacketMaxBytes = 1040;
const int kOtherNetworkPacketMaxBytes = 500;
// Values the device returns from CONNECTION_TYPE_ADDRESS, which ResolveConnectionType maps to
// connection types. Any other value fails the load.
const uint32_t kReportsUSB = 10;
const uint32_t kReportsEthernet = 11;
const uint32_t kReportsWiFi = 12;

// The types that get the larger network packet limits. Any other type does not, including the
// generic ZEL_dtAVIAN.
bool IsAvianType(ZEL_DeviceType type) {
  return type == ZEL_dtPIPIT || type == ZEL_dtWREN || type == ZEL_dtHERON || type == ZEL_dtOSPREY ||
         type == ZEL_dtLARK;
}

}  // namespace

// Uses ReadThroughCommandPath as the reader. The second constructor lets a caller supply any other
// function of the same shape.
DeviceAttributeLoader::DeviceAttributeLoader(ZEL_DeviceType type, int timeoutMs,
                                             boost::shared_ptr<Connection> connection)
    : DeviceAttributeLoader(type, timeoutMs, std::move(connection),
                            &DeviceAttributeLoader::ReadThroughCommandPath) {}

DeviceAttributeLoader::DeviceAttributeLoader(ZEL_DeviceType type, int timeoutMs,
                                             boost::shared_ptr<Connection> connection, RegisterReader reader)
    : timeoutMs(timeoutMs), connection(std::move(connection)), reader(std::move(reader)) {
  // Checked before anything touches the connection. A null connection throws ZELE_NULL_POINTER as
  // a plain int, like every other error here.
  if (!this->connection) {
    throw static_cast<int>(ZELE_NULL_POINTER);
  }
  this->connection->GetMutableDevAttributes().SetDeviceType(type);
  // Both arrays exist from the start, so GetRecord and a thrown record always carry both keys,
  // empty when nothing was read.
  record["attributeLoadFailures"] = Json::Value(Json::arrayValue);
  record["attributeLoadSuccesses"] = Json::Value(Json::arrayValue);
}

namespace {

// A load in a thread told to stop ends before its next read: a USB
// transfer, unlike a socket wait, cannot be cut short.
void ThrowIfStopped() {
  if (StopToken::CurrentRaised()) {
    throw static_cast<int>(ZELE_NO_RESPONSE);
  }
}

// The connection is not registered yet: no device to check, no firmware
// known to check against, nobody to tell about a pending command.
void PrepareUnregisteredIntent(const boost::shared_ptr<Connection>& connection, int timeoutMs,
                               UserIntent* intent) {
  intent->SetConnection(connection);
  intent->SetCheckDeviceValidity(false);
  intent->SetCheckForOldFirmware(false);
  intent->SetWillIndicateOperationPending(false);
  intent->SetSendReceiveTimeoutOverride(timeoutMs);
}

}  // namespace

void DeviceAttributeLoader::ReadThroughCommandPath(const boost::shared_ptr<Connection>& connection, int address,
                                                   int numRegisters, uint8_t* bytes, int timeoutMs) {
  // Checked before each read, so a stopped thread ends a multi-step load at its next step. The
  // ZELE_NO_RESPONSE thrown here is caught and recorded by ReadRegisters like any failed read.
  ThrowIfStopped();
  UserIntent intent;
  PrepareUnregisteredIntent(connection, timeoutMs, &intent);
  ZKPipeline::SetDefaultConstraints(&intent);
  // A nonzero result is thrown as an int so that ReadRegisters can record it against the step
  // before rethrowing.
  int error = ZEL_SingleFeedback(&intent, ZEL_READ, address, numRegisters, bytes);
  if (error != ZELE_NOERROR) {
    throw error;
  }
}

void DeviceAttributeLoader::ReadFramesThroughCommandPath(const boost::shared_ptr<Connection>& connection,
                                                         int numFrames, const int* addresses,
                                                         const int* numRegisters, uint8_t* bytes, int timeoutMs) {
  ThrowIfStopped();
  UserIntent intent;
  PrepareUnregisteredIntent(connection, timeoutMs, &intent);
  // Plain Modbus reads carry one run each: only feedback commands gather
  // several runs into one packet.
  OperationalConstraints constraints;
  constraints.SetAllowsFeedback(true);
  constraints.SetAllowsChunkedFeedbacks(true);
  constraints.SetAllowsSingleDirectionPackets(false);
  intent.SetOperationalConstraints(constraints);
  int error = ZEL_FrameBasedReadBytes(&intent, numFrames, addresses, numRegisters, bytes);
  if (error != ZELE_NOERROR) {
    throw error;
  }
}

// The type is settled first because both the packet sizes and Fail()'s choice of error depend on
// it. A provisional size is set before any further read, so the attributes hold a limit for the
// type and medium known so far. Attributes are marked loaded only at the end.
void DeviceAttributeLoader::LoadAttributes() {
  ResolveDeviceType();
  SetProvisionalPacketSizes();
  ResolveConnectionType();
  ResolvePacketSize();

  DevAttributes& attributes = connection->GetMutableDevAttributes();
  try {
    attributes.SetSerialNumber(static_cast<int32_t>(ReadUInt32(SERIAL_NUMBER_ADDRESS, STEP_SERIAL_NUMBER)));
  } catch (int) {
    // Zeroed before Fail() throws, so the attributes hold no half-read value when the load ends.
    attributes.SetSerialNumber(0);
    Fail();
  }

  try {
    uint32_t bits = ReadUInt32(FIRMWARE_VERSION_ADDRESS, STEP_FIRMWARE);
    float firmware;
    // The two registers carry a float's bit pattern, and memcpy reinterprets it without breaking
    // aliasing rules. For example, 0x3F800000 becomes 1.0f.
    std::memcpy(&firmware, &bits, sizeof(firmware));
    attributes.SetFirmwareVersion(firmware);
  } catch (int) {
    attributes.SetFirmwareVersion(0.0f);
    Fail();
  }

  // Whether a name is read depends on the type and firmware just loaded, so this step must follow
  // the firmware step.
  if (DeviceUtilities::DeviceExpectedToHaveName(attributes.GetDeviceType(), attributes.GetFirmwareVersion())) {
    // Room for 25 two-byte registers plus one byte that stays zero.
    uint8_t bytes[2 * NAME_NUM_REGISTERS + 1] = {0};
    try {
      ReadRegisters(NAME_ADDRESS, NAME_NUM_REGISTERS, bytes, STEP_NAME);
    } catch (int) {
      Fail();
    }
    // The device pads with zeros; a name filling all 50 bytes has none.
    std::string name(reinterpret_cast<const char*>(bytes),
                     strnlen(reinterpret_cast<const char*>(bytes), 2 * NAME_NUM_REGISTERS));
    attributes.SetName(name);
    AddSuccess(NAME_ADDRESS, STEP_NAME, attributes.GetName());
  }
  // Reached only when no step called Fail(), since Fail() always throws.
  attributes.SetAttributesLoaded(true);
}

// Skips the read when the caller already gave a concrete type, meaning a positive type other than
// the generic ZEL_dtAVIAN. Otherwise the product ID is read with the type set to
// ZEL_UNPADDED_DEV_TYPE. On any failure the caller's type is restored before Fail(), so Fail()
// picks its error by that type and not by the placeholder.
void DeviceAttributeLoader::ResolveDeviceType() {
  DevAttributes& attributes = connection->GetMutableDevAttributes();
  ZEL_DeviceType oldType = attributes.GetDeviceType();
  if (oldType > 0 && oldType != ZEL_dtAVIAN) {
    return;
  }
  attributes.SetDeviceType(ZEL_UNPADDED_DEV_TYPE);
  uint16_t productID;
  try {
    productID = ReadUInt16(PRODUCT_ID_ADDRESS, STEP_DEVICE_TYPE);
  } catch (int) {
    attributes.SetDeviceType(oldType);
    Fail();
  }
  // An ID that is not a known device type is recorded as ZELE_INVALID_DEVICE_TYPE. ReadUInt16 has
  // already logged a success entry holding the raw ID.
  if (!DeviceUtilities::IsResolvedDeviceType(productID)) {
    attributes.SetDeviceType(oldType);
    AddFailure(PRODUCT_ID_ADDRESS, STEP_DEVICE_TYPE, ZELE_INVALID_DEVICE_TYPE);
    Fail();
  }
  attributes.SetDeviceType(productID);
}

// For example, a ZEL_dtWREN gets 1040 bytes on Ethernet, 500 on WiFi and 64 on USB. A type outside
// IsAvianType gets 64 on any medium.
void DeviceAttributeLoader::SetProvisionalPacketSizes() {
  ZEL_DeviceType type = connection->GetDevAttributes().GetDeviceType();
  int packetMaxBytes = kUSBPacketMaxBytes;
  if (connection->GetConnectionType() != ZEL_CONNECTION_TYPE_USB && IsAvianType(type)) {
    packetMaxBytes = connection->GetConnectionType() == ZEL_CONNECTION_TYPE_ETHERNET ? kEthernetPacketMaxBytes
                                                                                     : kOtherNetworkPacketMaxBytes;
  }
  SetPacketSizes(packetMaxBytes);
}

// For example, a packet maximum of 64 gives a user maximum of 62 when the connection pads, and 64
// when it does not.
void DeviceAttributeLoader::SetPacketSizes(int packetMaxBytes) {
  DevAttributes& attributes = connection->GetMutableDevAttributes();
  attributes.SetPacketMaxNumBytes(packetMaxBytes);
  // Padding takes two bytes of every packet away from the caller.
  attributes.SetUserMaxNumBytes(connection->NeedsPaddedZeros() ? packetMaxBytes - 2 : packetMaxBytes);
}

// Only a connection opened for any medium, or for the network in general, needs the device to say
// which medium it uses. A specific medium that is already set is kept.
void DeviceAttributeLoader::ResolveConnectionType() {
  ZEL_ConnectionType type = connection->GetConnectionType();
  if (type != ZEL_CONNECTION_TYPE_ANY && type != ZEL_CONNECTION_TYPE_NETWORK) {
    return;
  }
  uint32_t medium;
  try {
    // Fail() does not return, so medium is always set when the switch below runs.
    medium = ReadUInt32(CONNECTION_TYPE_ADDRESS, STEP_CONNECTION_TYPE);
  } catch (int) {
    Fail();
  }
  switch (medium) {
    case kReportsUSB:
      connection->SetConnectionType(ZEL_CONNECTION_TYPE_USB);
      break;
    case kReportsEthernet:
      connection->SetConnectionType(ZEL_CONNECTION_TYPE_ETHERNET);
      break;
    case kReportsWiFi:
      connection->SetConnectionType(ZEL_CONNECTION_TYPE_WIFI);
      break;
    default:
      AddFailure(CONNECTION_TYPE_ADDRESS, STEP_CONNECTION_TYPE, ZELE_UNSUPPORTED_CASE);
      Fail();
  }
}

// Recomputes the default from the resolved type and medium, then prefers the size the device
// reports for that medium. ZEL_dtFINCH and ZEL_dtAUK read no register and keep the default.
void DeviceAttributeLoader::ResolvePacketSize() {
  ZEL_DeviceType type = connection->GetDevAttributes().GetDeviceType();
  ZEL_ConnectionType medium = connection->GetConnectionType();
  int defaultBytes = kUSBPacketMaxBytes;
  if (medium != ZEL_CONNECTION_TYPE_USB && IsAvianType(type)) {
    defaultBytes = medium == ZEL_CONNECTION_TYPE_ETHERNET ? kEthernetPacketMaxBytes : kOtherNetworkPacketMaxBytes;
  }
  if (type == ZEL_dtFINCH || type == ZEL_dtAUK) {
    SetPacketSizes(defaultBytes);
    return;
  }
  int address;
  switch (medium) {
    case ZEL_CONNECTION_TYPE_USB:
      address = USB_PACKET_SIZE_ADDRESS;
      break;
    case ZEL_CONNECTION_TYPE_ETHERNET:
      address = ETHERNET_PACKET_SIZE_ADDRESS;
      break;
    case ZEL_CONNECTION_TYPE_WIFI:
      address = WIFI_PACKET_SIZE_ADDRESS;
      break;
    default:
      Logger::GetLogger()->Log(ZEL_ERROR,
                               "Resolving max packet size - invalid connection type: " + std::to_string(medium),
                               connection->GetUserHandle());
      AddFailure(0, STEP_PACKET_SIZE, ZELE_UNKNOWN_ERROR);
      // Fail() throws, so address is always set when the read below runs.
      Fail();
  }
  int packetMaxBytes = defaultBytes;
  // A failed read is recorded by ReadRegisters and then swallowed below. The record can therefore
  // list a packet-size failure on a load that succeeds.
  try {
    int reported = ReadUInt16(address, STEP_PACKET_SIZE);
    // A zero size would make every later command fail; keep the default.
    if (reported > 0) {
      packetMaxBytes = reported;
      // A positive library setting caps the reported size: a report of 1024 with a limit of 512
      // gives 512. A limit of zero or less leaves the report as it is, and the default is never
      // capped.
      int limit = LibraryConfigurations::GetInstance()->GetInt("ZEL_LIMIT_NUM_BYTES_PER_PACKET");
      if (limit > 0) {
        packetMaxBytes = std::min(packetMaxBytes, limit);
      }
    }
  } catch (int) {
    // Older firmware lacks the register: the default for the medium holds.
  }
  SetPacketSizes(packetMaxBytes);
}

// Registers arrive most significant byte first, so bytes {0x12, 0x34} give 0x1234. A success entry
// is logged only after the read returned.
uint16_t DeviceAttributeLoader::ReadUInt16(int address, Step step) {
  uint8_t bytes[2] = {0, 0};
  ReadRegisters(address, 1, bytes, step);
  uint16_t value = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
  AddSuccess(address, step, value);
  return value;
}

// Two registers, most significant byte first: {0x00, 0x01, 0x00, 0x02} gives 0x00010002.
uint32_t DeviceAttributeLoader::ReadUInt32(int address, Step step) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  ReadRegisters(address, 2, bytes, step);
  uint32_t value = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
                   (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
  AddSuccess(address, step, value);
  return value;
}

// Every read passes through here. Each failed read is logged with its address and step before the
// int error reaches the caller's catch.
void DeviceAttributeLoader::ReadRegisters(int address, int numRegisters, uint8_t* bytes, Step step) {
  try {
    reader(connection, address, numRegisters, bytes, timeoutMs);
  } catch (int error) {
    AddFailure(address, step, error);
    throw;
  }
}

// The Step value goes into the field named attributeCount. The value keeps its JSON type, either
// number or string.
void DeviceAttributeLoader::AddSuccess(int address, Step step, const Json::Value& value) {
  Json::Value entry(Json::objectValue);
  entry["attributeAddress"] = address;
  entry["attributeCount"] = static_cast<int>(step);
  entry["attributeValue"] = value;
  record["attributeLoadSuccesses"].append(entry);
}

void DeviceAttributeLoader::AddFailure(int address, Step step, int errorCode) {
  Json::Value entry(Json::objectValue);
  entry["errorCode"] = errorCode;
  entry["attributeAddress"] = address;
  entry["attributeCount"] = static_cast<int>(step);
  record["attributeLoadFailures"].append(entry);
}

// Always throws. The three models named here throw their own error code whatever step failed.
// Every other type throws a copy of the record, failure entries included, for the opening code to
// report.
void DeviceAttributeLoader::Fail() {
  switch (connection->GetDevAttributes().GetDeviceType()) {
    case ZEL_dtPLOVER:
      throw static_cast<int>(ZELE_PLOVER_NOT_SUPPORTED_BY_ZEL);
    case ZEL_dtEGRET:
      throw static_cast<int>(ZELE_EGRETNOT_SUPPORTED_BY_ZEL);
    case ZEL_dtROBIN:
      throw static_cast<int>(ZELE_ROBIN_NOT_SUPPORTED_BY_ZEL);
    default:
      throw record;
  }
}
