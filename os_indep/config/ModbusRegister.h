#ifndef ZEL_OS_INDEP_CONFIG_MODBUSREGISTER_H
#define ZEL_OS_INDEP_CONFIG_MODBUSREGISTER_H

#include <cstdint>
#include <string>
#include <vector>

#include "os_indep/config/RangedName.h"

// One register object of the constants file: its name (possibly ranged),
// start address, data type, the devices that have it and their firmware
// bounds, alternative names and named constants.
class ModbusRegister {
 public:
  static const char* const DEFAULT_CONSTANT_STRING;  // "default"
  // Two constants of a register may not have values closer than this.
  static constexpr double CONSTANT_VALUE_TOLERANCE = 0.001;

  struct Device {
    int deviceType;
    double minimumFirmware;
    double maximumFirmware;
  };

  class Constant {
   public:
    Constant(int deviceType, const std::string& name, double value, bool isDefault)
        : deviceType(deviceType), name(name), value(value), isDefault(isDefault) {}
    int deviceType;  // 0: valid for every device type of the register
    std::string name;
    double value;
    bool isDefault;
    std::vector<std::string> altNames;
  };

  ModbusRegister(const std::string& upperName, uint32_t address, int dataType);

  const std::string& GetName() const { return name.GetText(); }
  const RangedName& GetRangedName() const { return name; }
  const std::vector<RangedName>& GetAltNames() const { return altNames; }
  uint32_t GetAddress() const { return address; }
  int GetDataType() const { return dataType; }
  bool IsBuffer() const { return isBuffer; }
  void SetIsBuffer(bool buffer) { isBuffer = buffer; }
  const std::vector<Device>& GetDevices() const { return devices; }
  const std::vector<Constant>& GetConstants() const { return constants; }

  void AddDevice(const Device& device) { devices.push_back(device); }
  void AddAltName(const std::string& upperName) { altNames.emplace_back(upperName); }
  // Appends a constant unless one of the refusal rules forbids it; a refusal
  // is logged with its reason and throws 1293.
  void AddConstant(const Constant& constant);
  // Adds an alternative name to the constant added last; refused (1293) when
  // it repeats a name of another constant that applies to the same devices.
  void AddAltNameToLastConstant(const std::string& altName);

  // Registers per element (data type's register count; 1 for byte types).
  int GetNumRegsPerElement() const;
  // Does the register (any element of it) start at this address?
  bool Covers(uint32_t queried) const;
  // The first constant flagged default whose device type applies to D.
  const Constant* GetDefaultConstant(int deviceType) const;
  // The minimum firmware for exactly this device type, if listed.
  bool GetMinimumFirmware(int deviceType, double* minimum) const;

 private:
  RangedName name;
  uint32_t address;
  int dataType;
  bool isBuffer = false;
  std::vector<Device> devices;
  std::vector<RangedName> altNames;
  std::vector<Constant> constants;
};

#endif
