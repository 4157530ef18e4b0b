// read and write: registers by name or address.
#include <iostream>

#include "ZelmarkDaq.h"
#include "zel/Cli.h"
#include "zel/Commands.h"

namespace zelcli {

// Implements read and write. Both resolve every register before opening the device, so an unknown
// name or a bad value is a usage error and the device is never opened. read then reads each
// register in the given order and builds both the text lines and a JSON array, printing one of
// them at the end. write parses all values first, then writes them in order and stops at the first
// write that fails. STRING registers use the string calls; every other type goes through the
// numeric calls as a double.
int RunRead(const std::vector<std::string>& args) {
  const CommandSpec spec{"read", "ID NAME|ADDRESS... [--type T] [--medium M] [--json]",
                         "Reads registers of the device ID by name (AIN0, SERIAL_NUMBER, ...) or address. The "
                         "register map gives each one's type; an address the map does not know takes its type "
                         "after a colon: 55110:UINT16 (UINT16, UINT32, INT32, FLOAT32 or STRING)."};
  po::options_description options("Options");
  AddDeviceOptions(options);
  options.add_options()("json", "print a JSON array of {name, address, type, value}");
  std::optional<po::variables_map> values = ParseDeviceCommand(spec, args, options, "registers");
  if (!values) {
    return 0;
  }
  std::vector<Register> registers;
  // Every name is resolved before the device opens, so one bad name stops the whole command with
  // nothing read.
  for (const std::string& text : (*values)["registers"].as<std::vector<std::string>>()) {
    registers.push_back(ResolveRegister(text));
  }
  Device device(*values);
  Json::Value results(Json::arrayValue);
  std::string lines;
  for (const Register& reg : registers) {
    Json::Value result;
    result["name"] = reg.label;
    result["address"] = reg.address;
    result["type"] = DataTypeName(reg.type);
    std::string text;
    if (reg.type == ZEL_STRING) {
      // Zero-filled, with one byte past ZEL_STRING_MAX_SIZE, which leaves room for a terminator
      // after a value of the maximum length.
      char value[ZEL_STRING_MAX_SIZE + 1] = {0};
      Check(ZEL_eReadAddressString(device.Handle(), reg.address, value), "reading " + reg.label);
      text = value;
      result["value"] = text;
    } else {
      double value = 0;
      Check(ZEL_eReadAddress(device.Handle(), reg.address, reg.type, &value), "reading " + reg.label);
      text = ValueText(value, reg.type);
      result["value"] = ValueJson(value, reg.type);
    }
    results.append(result);
    // Output is collected rather than printed as it goes, so a read that throws partway leaves
    // standard output empty.
    lines += reg.label + " = " + text + "\n";
  }
  if (values->count("json") != 0) {
    std::cout << JsonText(results) << std::endl;
  } else {
    std::cout << lines << std::flush;
  }
  return 0;
}

int RunWrite(const std::vector<std::string>& args) {
  const CommandSpec spec{"write", "ID NAME=VALUE... [--type T] [--medium M]",
                         "Writes registers of the device ID, in the order given. NAME is a register name or an "
                         "address (ADDRESS:TYPE for one the register map does not know); every value is checked "
                         "against the register's type before anything is written."};
  po::options_description options("Options");
  AddDeviceOptions(options);
  std::optional<po::variables_map> values = ParseDeviceCommand(spec, args, options, "assignments");
  if (!values) {
    return 0;
  }
  struct Write {
    Register reg;
    double number = 0;
    std::string text;
  };
  std::vector<Write> writes;
  for (const std::string& assignment : (*values)["assignments"].as<std::vector<std::string>>()) {
    // The split is at the first '=', so a value may itself contain '=': NAME=a=b writes "a=b". An
    // empty name such as "=5" is refused.
    size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) {
      throw UsageError("'" + assignment + "' is not NAME=VALUE");
    }
    Write write;
    write.reg = ResolveRegister(assignment.substr(0, equals));
    write.text = assignment.substr(equals + 1);
    // Numeric values are checked here, before the device opens; string values are taken exactly as
    // written.
    if (write.reg.type != ZEL_STRING) {
      write.number = ParseValue(write.text, write.reg.type, write.reg.label);
    }
    writes.push_back(write);
  }
  Device device(*values);
  // Writes reach the device in the given order. A failing write throws, and the earlier writes
  // stay applied.
  for (const Write& write : writes) {
    int code = write.reg.type == ZEL_STRING
                   ? ZEL_eWriteAddressString(device.Handle(), write.reg.address, write.text.c_str())
                   : ZEL_eWriteAddress(device.Handle(), write.reg.address, write.reg.type, write.number);
    Check(code, "writing " + write.reg.label);
  }
  return 0;
}

}  // namespace zelcli
