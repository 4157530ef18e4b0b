#ifndef ZEL_OS_INDEP_DEVICE_DEVATTRIBUTES_H
#define ZEL_OS_INDEP_DEVICE_DEVATTRIBUTES_H

#include <cstdint>
#include <string>

#include "os_indep/device/DeviceTypes.h"

// What the library knows about the device at the other end of a connection.
// Owned by its Connection. Written while the connection is being opened (and
// when it is revived), before other threads can reach it; read afterwards.
class DevAttributes {
 public:
  // Names read from or written to devices hold at most this many characters.
  static constexpr int NAME_MAX_CHARS = 49;
  static constexpr int DEFAULT_PACKET_MAX_BYTES = 62;
  static constexpr int DEFAULT_USER_MAX_BYTES = 62;

  DevAttributes() = default;
  DevAttributes(const DevAttributes&) = default;
  DevAttributes& operator=(const DevAttributes&) = default;
  virtual ~DevAttributes() = default;

  virtual int GetPacketMaxNumBytes() const { return packetMaxNumBytes; }
  virtual int GetUserMaxNumBytes() const { return userMaxNumBytes; }
  virtual void SetPacketMaxNumBytes(int bytes) { packetMaxNumBytes = bytes; }
  virtual void SetUserMaxNumBytes(int bytes) { userMaxNumBytes = bytes; }

  ZEL_DeviceType GetDeviceType() const { return deviceType; }
  void SetDeviceType(ZEL_DeviceType type) { deviceType = type; }
  float GetFirmwareVersion() const { return firmwareVersion; }
  void SetFirmwareVersion(float version) { firmwareVersion = version; }
  const std::string& GetName() const { return name; }
  // Longer names are cut to NAME_MAX_CHARS characters.
  void SetName(const std::string& newName);
  int32_t GetSerialNumber() const { return serialNumber; }
  void SetSerialNumber(int32_t serial) { serialNumber = serial; }
  bool GetAttributesLoaded() const { return attributesLoaded; }
  void SetAttributesLoaded(bool loaded) { attributesLoaded = loaded; }

  int GetFamily() const;
  // Whether the device takes feedback packets; 1267 for an unknown type.
  bool SupportsFeedback() const;
  static bool SupportsFeedback(ZEL_DeviceType type, float firmware);

  void Clone(const DevAttributes& other) { *this = other; }

 private:
  ZEL_DeviceType deviceType = ZEL_NULL_DEV_TYPE;
  float firmwareVersion = 0.0f;
  std::string name;
  int32_t serialNumber = 0;
  int packetMaxNumBytes = DEFAULT_PACKET_MAX_BYTES;
  int userMaxNumBytes = DEFAULT_USER_MAX_BYTES;
  bool attributesLoaded = false;
};

#endif
