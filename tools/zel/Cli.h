// Shared pieces of the zel commands: failures and how they are reported,
// option parsing, device opening, register names, texts of codes.
#ifndef ZEL_TOOLS_ZEL_CLI_H
#define ZEL_TOOLS_ZEL_CLI_H

#include <json/value.h>

#include <boost/program_options.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelcli {

namespace po = boost::program_options;

constexpr int kExitLibraryError = 1;
constexpr int kExitUsage = 2;

// Bad arguments: reported as a usage line, exit status 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// A library call failed: reported with the code and its text, exit status 1.
class LibraryError : public std::runtime_error {
 public:
  LibraryError(int code, const std::string& context) : std::runtime_error(context), code(code) {}
  int code;
};

// Anything else that stops a command (a file that cannot be written): exit status 1.
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};

// Throws LibraryError for a code that is not 0; warnings (201-204) are errors too unless the caller
// handles them first.
void Check(int code, const std::string& context);

// The library's text of an error code, on one line.
std::string ErrorText(int code);

// Writes "zel: warning <code>: <text>" on standard error.
void Warn(int code, const std::string& context);

// Writes one library configuration key from "KEY=VALUE": numbers through ZEL_WriteLibraryConfigS,
// texts (file names, symbolic values) through ZEL_WriteLibraryConfigStringS.
void ApplySetting(const std::string& assignment);
void ApplySettings(const std::vector<std::string>& assignments);

// What every command takes besides its own options.
void AddCommonOptions(po::options_description& options);

// Parses a command's arguments. Returns nothing when --help was asked (the help is then printed);
// the --set options given are applied before returning.
struct CommandSpec {
  const char* name;
  const char* synopsis;     // after "zel NAME "
  const char* description;  // one paragraph
};
// `arguments` holds the positional ones, which the help leaves to the synopsis.
std::optional<po::variables_map> ParseCommand(const CommandSpec& spec, const std::vector<std::string>& args,
                                              po::options_description options,
                                              const po::options_description& arguments = {},
                                              const po::positional_options_description& positional = {});

// Parses a command on one device: the ID first, then, when `rest` is given, every further positional
// argument as a list under that name. `options` should hold AddDeviceOptions.
std::optional<po::variables_map> ParseDeviceCommand(const CommandSpec& spec, const std::vector<std::string>& args,
                                                    const po::options_description& options,
                                                    const char* rest = nullptr);

// An open device, closed when this goes.
class Device {
 public:
  // The device a ParseDeviceCommand result names, with its --type and --medium.
  explicit Device(const po::variables_map& values);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  int Handle() const { return handle; }

 private:
  int handle = 0;
};

// Options --type and --medium of commands that open or list devices.
void AddDeviceOptions(po::options_description& options);
std::string TypeOption(const po::variables_map& values);
std::string MediumOption(const po::variables_map& values);

// A register named by the user: a name of the register map, a bare address (type from the map), or
// ADDRESS:TYPE.
struct Register {
  std::string label;  // as the user wrote it
  int address = 0;
  int type = 0;
};
Register ResolveRegister(const std::string& text);

// A value for a register of the given type from the user's text; throws UsageError when the text is no
// such value.
double ParseValue(const std::string& text, int type, const std::string& label);

// A strictly parsed number (all of the text, finite).
bool ParseNumber(const std::string& text, double* value);

std::string DeviceTypeName(int type);
std::string MediumName(int connectionType);
std::string DataTypeName(int type);
// Dotted text of a host-order IPv4 number.
std::string IPText(int ip);
// A register value as text: integers without decimals, floats with their precision.
std::string ValueText(double value, int type);
// The same as a JSON number: an integer, or the float as ValueText shows it.
Json::Value ValueJson(double value, int type);

// Compact-enough JSON for people and programs: two-space indentation.
std::string JsonText(const Json::Value& value);

}  // namespace zelcli

#endif
