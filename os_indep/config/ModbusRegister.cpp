/*
 * Builds and validates one register of the map: its name, start address and data type, the device
 * types it lists with their minimum firmware, and its named constants. Covers tells whether an
 * address falls on an element of the register. AddConstant and AddAltNameToLastConstant refuse a
 * name, alternate name or value that clashes with another constant of an overlapping device type;
 * they log the reason and throw ZELE_INVALID_CONSTANTS_FILE. Alternate names attach to the
 * constant added last, so each must follow its AddConstant call.
 */
#include "os_indep/config/ModbusRegister.h"

#include <strings.h>

#include <cmath>
#include <sstream>

#include "include/ZelmarkDaq.h"
#include "os_indep/command/TypeConverter.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/log/Logger.h"

const char* const ModbusRegister::DEFAULT_CONSTANT_STRING = "default";

namespace {

// Names compare without regard to case, so "Default" and "DEFAULT" clash.
bool SameName(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string Number(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Every validation failure logs its reason at error level before throwing.
[[noreturn]] void Refuse(const std::string& reason) {
  Logger::GetLogger()->Log(ZEL_ERROR, reason);
  throw static_cast<int>(ZELE_INVALID_CONSTANTS_FILE);
}

}  // namespace

ModbusRegister::ModbusRegister(const std::string& upperName, uint32_t startAddress, int type)
    : name(upperName), address(startAddress), dataType(type) {}

// Strings and bytes step one register per element; other types take TypeConverter's register
// count.
int ModbusRegister::GetNumRegsPerElement() const {
  if (dataType == ZEL_STRING || dataType == ZEL_BYTE) {
    return 1;
  }
  return TypeConverter::TypeToNumRegs(dataType);
}

// E.g. start 1000, two registers per element, three elements: 1004 gives distance 4, 4 % 2 == 0
// and 4 / 2 = 2 < 3, so true; 1006 gives 3, not below 3, so false; 1001 is off the step, so false.
bool ModbusRegister::Covers(uint32_t queried) const {
  if (queried < address) {
    return false;
  }
  if (!name.IsRanged()) {
    return queried == address;
  }
  // Safe to subtract, since queried is at least address here.
  uint64_t distance = queried - address;
  uint64_t step = static_cast<uint64_t>(GetNumRegsPerElement());
  return distance % step == 0 && distance / step < static_cast<uint64_t>(name.GetNumElements());
}

// Returns the first default constant whose device type DeviceUtilities matches.
const ModbusRegister::Constant* ModbusRegister::GetDefaultConstant(int deviceType) const {
  for (const Constant& constant : constants) {
    if (constant.isDefault && DeviceUtilities::DeviceTypeMatch(constant.deviceType, deviceType)) {
      return &constant;
    }
  }
  return nullptr;
}

// Needs an exact device type, unlike GetDefaultConstant; minimum is left untouched when false.
bool ModbusRegister::GetMinimumFirmware(int deviceType, double* minimum) const {
  for (const Device& device : devices) {
    if (device.deviceType == deviceType) {
      *minimum = device.minimumFirmware;
      return true;
    }
  }
  return false;
}

void ModbusRegister::AddConstant(const Constant& constant) {
  if (constant.isDefault) {
    const Constant* existing = GetDefaultConstant(constant.deviceType);
    if (existing != nullptr) {
      Refuse("Modbus register may not have more than one default constant, cannot add constant with name: " +
             constant.name + ", value: " + Number(constant.value) + ", deviceType: " +
             std::to_string(constant.deviceType) + ". Conflicting default constant: " + existing->name +
             ", value: " + Number(existing->value) + ", deviceType: " + std::to_string(existing->deviceType));
    }
  } else if (SameName(constant.name, DEFAULT_CONSTANT_STRING)) {
    Refuse("Invalid constant name for register " + GetName() + " - non-default constants may not be named " +
           DEFAULT_CONSTANT_STRING);
  }
  for (const Constant& other : constants) {
    // Constants for two different non-zero device types never clash; a zero on either side makes
    // them compared.
    if (constant.deviceType != 0 && other.deviceType != 0 && other.deviceType != constant.deviceType) {
      continue;
    }
    if (SameName(constant.name, other.name)) {
      Refuse("Register cannot have multiple constants with the same name. Duplicate constant name: " +
             constant.name + ". Register name: " + GetName());
    }
    for (const std::string& alt : other.altNames) {
      if (SameName(constant.name, alt)) {
        Refuse("Register cannot have constants with the same name as an altname. Constant named '" +
               constant.name + "' is duplicate with altname of constant named '" + other.name +
               "'. Register name: " + GetName());
      }
    }
    // Values closer than CONSTANT_VALUE_TOLERANCE count as the same value.
    if (std::fabs(constant.value - other.value) < CONSTANT_VALUE_TOLERANCE) {
      Refuse("Register cannot have multiple constants with the same value within " +
             Number(CONSTANT_VALUE_TOLERANCE) + ". Duplicate value: " + Number(constant.value) +
             ". Register name: " + GetName());
    }
  }
  constants.push_back(constant);
}

void ModbusRegister::AddAltNameToLastConstant(const std::string& altName) {
  // Throws without a log line when there is no constant to attach to.
  if (constants.empty()) {
    throw static_cast<int>(ZELE_INVALID_CONSTANTS_FILE);
  }
  Constant& target = constants.back();
  // Checks every earlier constant, skipping the target itself.
  for (size_t i = 0; i + 1 < constants.size(); ++i) {
    const Constant& other = constants[i];
    if (target.deviceType != 0 && other.deviceType != 0 && other.deviceType != target.deviceType) {
      continue;
    }
    bool clash = SameName(altName, other.name);
    for (const std::string& alt : other.altNames) {
      clash = clash || SameName(altName, alt);
    }
    if (clash) {
      Refuse("Register cannot have constants with the same name as an altname. Constant named '" + target.name +
             "' is duplicate with altname of constant named '" + other.name + "'. Register name: " + GetName());
    }
  }
  target.altNames.push_back(altName);
}
