/*
 * Shared helpers of the zel command-line tool. Commands parse their arguments through
 * ParseCommand, which adds the common --help and --set options, turns parse problems into
 * UsageError, and writes the --set keys to the library configuration before returning. Device
 * commands add a positional device identifier, and a Device opens that device on construction and
 * closes it on destruction. Register names or numeric addresses resolve to an address and data
 * type, values are parsed and checked against that type, and results are formatted as text or
 * JSON. Library codes other than ZELE_NOERROR become a thrown LibraryError through Check, or a
 * line on stderr through Warn.
 */
#include "zel/Cli.h"

#include <json/writer.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "ZelmarkDaq.h"

namespace zelcli {

namespace {

// Each char is cast to unsigned char before toupper, because toupper is undefined for negative
// values other than EOF.
std::string Upper(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

// Pairs a word users type with a library constant. ResolveRegister searches the data types from
// name to code, and NameOf searches from code to name.
struct TypeWord {
  const char* name;
  int type;
};
const TypeWord kDataTypes[] = {{"UINT16", ZEL_UINT16},   {"UINT32", ZEL_UINT32}, {"INT32", ZEL_INT32},
                               {"FLOAT32", ZEL_FLOAT32}, {"STRING", ZEL_STRING}, {"BYTE", ZEL_BYTE},
                               {"UINT64", ZEL_UINT64}};
const TypeWord kDeviceTypes[] = {{"ANY", ZEL_dtANY},
                                 {"PIPIT", ZEL_dtPIPIT},
                                 {"ROBIN", ZEL_dtROBIN},
                                 {"WREN", ZEL_dtWREN},
                                 {"PLOVER", ZEL_dtPLOVER},
                                 {"HERON", ZEL_dtHERON},
                                 {"OSPREY", ZEL_dtOSPREY},
                                 {"EGRET", ZEL_dtEGRET},
                                 {"LARK", ZEL_dtLARK},
                                 {"AVIAN", ZEL_dtAVIAN},
                                 {"FINCH", ZEL_dtFINCH},
                                 {"AUK", ZEL_dtAUK},
                                 {"GULL_BRIDGE", ZEL_dtGULL_BRIDGE},
                                 {"DEMO", ZEL_dtDEMO}};
const TypeWord kMedia[] = {{"ANY", ZEL_ctANY},
                           {"USB", ZEL_ctUSB},
                           {"TCP", ZEL_ctTCP},
                           {"ETHERNET", ZEL_ctETHERNET},
                           {"WIFI", ZEL_ctWIFI},
                           {"UDP", ZEL_ctNETWORK_UDP},
                           {"ETHERNET_UDP", ZEL_ctETHERNET_UDP},
                           {"WIFI_UDP", ZEL_ctWIFI_UDP},
                           {"NETWORK_ANY", ZEL_ctNETWORK_ANY},
                           {"ETHERNET_ANY", ZEL_ctETHERNET_ANY},
                           {"WIFI_ANY", ZEL_ctWIFI_ANY},
                           {"ANY_UDP", ZEL_ctANY_UDP}};

// The first entry with a matching code wins. An unknown code prints as its decimal number, so a
// value is never lost from the output.
template <size_t N>
std::string NameOf(const TypeWord (&words)[N], int code) {
  for (const TypeWord& word : words) {
    if (word.type == code) {
      return word.name;
    }
  }
  return std::to_string(code);
}

}  // namespace

// ZEL_ErrorToString fills a zeroed buffer of ZEL_MAX_TEXT_SIZE. Line breaks become spaces so that
// a message stays on one line of output.
std::string ErrorText(int code) {
  char text[ZEL_MAX_TEXT_SIZE] = {0};
  ZEL_ErrorToString(code, text);
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return line;
}

// Any code other than ZELE_NOERROR throws, with the context kept for the message.
void Check(int code, const std::string& context) {
  if (code != ZELE_NOERROR) {
    throw LibraryError(code, context);
  }
}

// Prints "zel: warning CODE: text (context)" and carries on. An empty context drops the
// parentheses.
void Warn(int code, const std::string& context) {
  std::cerr << "zel: warning " << code << ": " << ErrorText(code);
  if (!context.empty()) {
    std::cerr << " (" << context << ")";
  }
  std::cerr << std::endl;
}

// Accepts only text that strtod consumes completely and that gives a finite result. For example,
// '12' and '1e3' pass, while ' 12', '12x', 'inf' and 'nan' fail. *value changes only on success.
bool ParseNumber(const std::string& text, double* value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  char* end = nullptr;
  double parsed = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(parsed)) {
    return false;
  }
  *value = parsed;
  return true;
}

void ApplySetting(const std::string& assignment) {
  // The split is at the first '=', so the value may contain further '=' signs. An empty value
  // still reaches the string writer.
  size_t equals = assignment.find('=');
  if (equals == std::string::npos || equals == 0) {
    throw UsageError("--set takes KEY=VALUE, not '" + assignment + "'");
  }
  std::string key = assignment.substr(0, equals);
  std::string value = assignment.substr(equals + 1);
  double number = 0;
  // code starts as ZELE_INVALID_CONFIG_VALUE, so a value that does not parse as a number falls
  // straight through to the string writer. A numeric value the library refuses as a number gets
  // the same second try.
  int code = ZELE_INVALID_CONFIG_VALUE;
  if (ParseNumber(value, &number)) {
    code = ZEL_WriteLibraryConfigS(key.c_str(), number);
  }
  // Text keys (file names) may hold digits only: the text function takes numbers too.
  if (code == ZELE_INVALID_CONFIG_VALUE) {
    code = ZEL_WriteLibraryConfigStringS(key.c_str(), value.c_str());
  }
  // Any code still failing throws here. Settings applied earlier in the same list stay written.
  Check(code, "--set " + assignment);
}

void ApplySettings(const std::vector<std::string>& assignments) {
  for (const std::string& assignment : assignments) {
    ApplySetting(assignment);
  }
}

void AddCommonOptions(po::options_description& options) {
  options.add_options()("help,h", "show this help")("set",
                                                    po::value<std::vector<std::string>>()->value_name("KEY=VALUE"),
                                                    "write a library configuration key first (repeatable)");
}

// options is taken by value, so adding the common options leaves the caller's description
// unchanged. --help shows only options, not the positional arguments. Help returns nullopt before
// notify, so required arguments are not demanded when --help is given.
std::optional<po::variables_map> ParseCommand(const CommandSpec& spec, const std::vector<std::string>& args,
                                              po::options_description options,
                                              const po::options_description& arguments,
                                              const po::positional_options_description& positional) {
  AddCommonOptions(options);
  po::options_description all;
  all.add(options).add(arguments);
  po::variables_map values;
  try {
    po::store(po::command_line_parser(args).options(all).positional(positional).run(), values);
    if (values.count("help") != 0) {
      std::cout << "Usage: zel " << spec.name << " " << spec.synopsis << "\n\n"
                << spec.description << "\n\n"
                << options;
      return std::nullopt;
    }
    // notify is where missing required arguments are reported.
    po::notify(values);
  } catch (const po::required_option& missing) {
    std::string name = missing.get_option_name();
    // Leading dashes are stripped so that a positional argument can be named in capitals (for
    // example ID) and an option with '--'.
    name = name.substr(name.find_first_not_of('-'));
    throw UsageError("zel " + std::string(spec.name) + " needs " +
                     (arguments.find_nothrow(name, false) != nullptr ? Upper(name) : "--" + name) + "; see 'zel " +
                     spec.name + " --help'");
  } catch (const po::error& failure) {
    throw UsageError(std::string(failure.what()) + "; see 'zel " + spec.name + " --help'");
  }
  // Settings are applied only after parsing succeeded, and before the command does its own work.
  if (values.count("set") != 0) {
    ApplySettings(values["set"].as<std::vector<std::string>>());
  }
  return values;
}

// id is the first positional argument. When rest is given, every further positional argument is
// collected under that name, and at least one is required.
std::optional<po::variables_map> ParseDeviceCommand(const CommandSpec& spec, const std::vector<std::string>& args,
                                                    const po::options_description& options, const char* rest) {
  po::options_description arguments;
  arguments.add_options()("id", po::value<std::string>()->required(), "device identifier");
  po::positional_options_description positional;
  positional.add("id", 1);
  if (rest != nullptr) {
    arguments.add_options()(rest, po::value<std::vector<std::string>>()->required(), rest);
    positional.add(rest, -1);
  }
  return ParseCommand(spec, args, options, arguments, positional);
}

// The --type and --medium words are passed to ZEL_OpenS as given. If the open fails, Check throws
// from the constructor, so the destructor never runs for a device that was not opened.
Device::Device(const po::variables_map& values) {
  const std::string identifier = values["id"].as<std::string>();
  // The demo device answers to the library's own identifier; "DEMO" is the short form users type.
  std::string id = Upper(identifier) == "DEMO" ? std::string("ZEL_DEMO_MODE") : identifier;
  Check(ZEL_OpenS(TypeOption(values).c_str(), MediumOption(values).c_str(), id.c_str(), &handle),
        "opening " + identifier);
}

Device::~Device() {
  ZEL_Close(handle);
}

// Both options default to ANY. TypeOption and MediumOption read them, so those functions only work
// for commands that called this one.
void AddDeviceOptions(po::options_description& options) {
  options.add_options()("type,t", po::value<std::string>()->default_value("ANY")->value_name("T"),
                        "device type: ANY, AVIAN, PIPIT, WREN, HERON, OSPREY, LARK, FINCH, AUK, ...")(
      "medium,m", po::value<std::string>()->default_value("ANY")->value_name("M"),
      "medium: ANY, USB, ETHERNET, WIFI, TCP, UDP, ETHERNET_UDP, NETWORK_ANY, ...");
}

std::string TypeOption(const po::variables_map& values) {
  return values["type"].as<std::string>();
}
std::string MediumOption(const po::variables_map& values) {
  return values["medium"].as<std::string>();
}

// A leading digit means an address, optionally followed by :TYPE. Anything else is a register name
// that the library resolves. For example, '100:FLOAT32' gives address 100 as FLOAT32 without
// consulting the register map, while '100' alone takes its type from ZEL_AddressToType.
Register ResolveRegister(const std::string& text) {
  Register reg;
  reg.label = text;
  if (text.empty()) {
    throw UsageError("an empty register name");
  }
  if (std::isdigit(static_cast<unsigned char>(text[0]))) {
    size_t colon = text.find(':');
    std::string addressText = text.substr(0, colon);
    double address = 0;
    // The address must be a whole number from 0 to 65535, so '1.5' and '70000' are refused.
    if (!ParseNumber(addressText, &address) || address != std::floor(address) || address < 0 || address > 65535) {
      throw UsageError("'" + text + "' is no register address (0 to 65535, optionally ADDRESS:TYPE)");
    }
    reg.address = static_cast<int>(address);
    if (colon != std::string::npos) {
      // The type word is matched without regard to case against every entry of kDataTypes.
      std::string typeName = Upper(text.substr(colon + 1));
      for (const TypeWord& word : kDataTypes) {
        if (typeName == word.name) {
          reg.type = word.type;
          return reg;
        }
      }
      throw UsageError("unknown data type '" + text.substr(colon + 1) +
                       "' (UINT16, UINT32, INT32, FLOAT32 or STRING)");
    }
    if (ZEL_AddressToType(reg.address, &reg.type) != ZELE_NOERROR) {
      throw UsageError("address " + addressText + " is not in the register map: give its type, e.g. " +
                       addressText + ":UINT16 (UINT16, UINT32, INT32, FLOAT32 or STRING)");
    }
    return reg;
  }
  Check(ZEL_NameToAddress(text.c_str(), &reg.address, &reg.type), "register " + text);
  return reg;
}

// Integer types must be whole and within range: UINT16 0 to 65535, UINT32 0 to 4294967295, INT32
// -2147483648 to 2147483647. For example, -1 fails for UINT16. Other types accept any finite
// number, and their low and high go unused.
double ParseValue(const std::string& text, int type, const std::string& label) {
  double value = 0;
  bool integer = type == ZEL_UINT16 || type == ZEL_UINT32 || type == ZEL_INT32;
  double low = type == ZEL_INT32 ? -2147483648.0 : 0.0;
  double high = type == ZEL_UINT16 ? 65535.0 : type == ZEL_UINT32 ? 4294967295.0 : 2147483647.0;
  if (!ParseNumber(text, &value) || (integer && (value != std::floor(value) || value < low || value > high))) {
    throw UsageError("'" + text + "' is no " + DataTypeName(type) + " value for " + label);
  }
  return value;
}

std::string DeviceTypeName(int type) {
  return NameOf(kDeviceTypes, type);
}
std::string MediumName(int connectionType) {
  return NameOf(kMedia, connectionType);
}
std::string DataTypeName(int type) {
  return NameOf(kDataTypes, type);
}

std::string IPText(int ip) {
  char text[16] = {0};
  ZEL_NumberToIP(static_cast<unsigned int>(ip), text);
  return text;
}

// Values that are not float print with no decimals, and '%.0f' rounds any fraction.
std::string ValueText(double value, int type) {
  char text[64];
  if (type == ZEL_FLOAT32) {
    // The register holds a float: more digits would show only the conversion's noise.
    snprintf(text, sizeof(text), "%.7g", value);
  } else {
    snprintf(text, sizeof(text), "%.0f", value);
  }
  return text;
}

// A float goes through the same 7-digit text, so the JSON holds the value the text shows. Other
// types become 64-bit integers, and the cast drops any fraction.
Json::Value ValueJson(double value, int type) {
  if (type == ZEL_FLOAT32) {
    return Json::Value(std::strtod(ValueText(value, type).c_str(), nullptr));
  }
  return Json::Value(static_cast<Json::Int64>(value));
}

// Pretty-prints with two-space indentation.
std::string JsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  return Json::writeString(builder, value);
}

}  // namespace zelcli
