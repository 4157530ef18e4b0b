#ifndef ZEL_OS_INDEP_DEVICE_DEVICEATTRIBUTELOADER_H
#define ZEL_OS_INDEP_DEVICE_DEVICEATTRIBUTELOADER_H

#include <json/value.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "os_indep/device/DeviceTypes.h"

class Connection;

// Reads what the library needs to know about a newly opened device (type,
// medium, packet limits, serial number, firmware, name) and stores it in the
// connection's attributes. Every read is one command over that connection.
//
// A failed load throws 1243/1246/1249 for the unsupported older models and,
// for every other type, the whole JSON record of the steps (a Json::Value),
// which the opening code reports.
class DeviceAttributeLoader {
 public:
  // Reads numRegisters 16-bit registers from address over the connection,
  // with timeoutMs as send/receive time-out, into bytes (2 * numRegisters,
  // big-endian as the device sends them). Throws the error code on failure.
  using RegisterReader = std::function<void(const boost::shared_ptr<Connection>& connection, int address,
                                            int numRegisters, uint8_t* bytes, int timeoutMs)>;

  static constexpr int PRODUCT_ID_ADDRESS = 65000;
  static constexpr int CONNECTION_TYPE_ADDRESS = 49600;
  static constexpr int USB_PACKET_SIZE_ADDRESS = 49900;
  static constexpr int ETHERNET_PACKET_SIZE_ADDRESS = 49910;
  static constexpr int WIFI_PACKET_SIZE_ADDRESS = 49920;
  static constexpr int SERIAL_NUMBER_ADDRESS = 60028;
  static constexpr int FIRMWARE_VERSION_ADDRESS = 60004;
  static constexpr int NAME_ADDRESS = 60500;
  static constexpr int NAME_NUM_REGISTERS = 25;

  // Sets the connection's device type to type at once.
  DeviceAttributeLoader(ZEL_DeviceType type, int timeoutMs, boost::shared_ptr<Connection> connection);
  DeviceAttributeLoader(ZEL_DeviceType type, int timeoutMs, boost::shared_ptr<Connection> connection,
                        RegisterReader reader);

  void LoadAttributes();

  // {"attributeLoadFailures": [...], "attributeLoadSuccesses": [...]}
  const Json::Value& GetRecord() const { return record; }

  // The reader used when none is given: one feedback command through the
  // command pipeline, without the device-validity check, the old-firmware
  // check or the operation-pending signal.
  static void ReadThroughCommandPath(const boost::shared_ptr<Connection>& connection, int address,
                                     int numRegisters, uint8_t* bytes, int timeoutMs);
  // The same for several runs of registers in one go: as many frames to a
  // command as the device's packet size allows. bytes receives the
  // 2 x numRegisters[i] bytes of every run, one after the other.
  static void ReadFramesThroughCommandPath(const boost::shared_ptr<Connection>& connection, int numFrames,
                                           const int* addresses, const int* numRegisters, uint8_t* bytes,
                                           int timeoutMs);

 private:
  enum Step : int {
    STEP_DEVICE_TYPE = 1,
    STEP_CONNECTION_TYPE = 3,
    STEP_PACKET_SIZE = 4,
    STEP_SERIAL_NUMBER = 5,
    STEP_FIRMWARE = 6,
    STEP_NAME = 7,
  };

  uint16_t ReadUInt16(int address, Step step);
  uint32_t ReadUInt32(int address, Step step);
  void ReadRegisters(int address, int numRegisters, uint8_t* bytes, Step step);
  void ResolveDeviceType();
  void SetProvisionalPacketSizes();
  void ResolveConnectionType();
  void ResolvePacketSize();
  void SetPacketSizes(int packetMaxBytes);
  void AddSuccess(int address, Step step, const Json::Value& value);
  void AddFailure(int address, Step step, int errorCode);
  [[noreturn]] void Fail();

  int timeoutMs;
  boost::shared_ptr<Connection> connection;
  RegisterReader reader;
  Json::Value record;
};

#endif
