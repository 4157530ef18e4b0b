// log: where the debug log goes and how to turn it on.
#include <iostream>

#include "ZelmarkDaq.h"
#include "zel/Cli.h"
#include "zel/Commands.h"

namespace zelcli {

namespace {

// Implements the log command. It reads the debug log file, mode and level from the library
// configuration and prints them: as a JSON object with --json, otherwise followed by instructions
// for turning logging on. ModeName and LevelName turn the numbers into the names the library uses.
// Mode and level arrive as doubles and are truncated to int before the lookup.
std::string ModeName(int mode) {
  switch (mode) {
    case ZEL_DEBUG_LOG_MODE_NEVER:
      return "NEVER";
    case ZEL_DEBUG_LOG_MODE_ON_ERROR:
      return "ON_ERROR";
    default:
      // Every other value acts as CONTINUOUS.
      return "CONTINUOUS";
  }
}

// Linear search over the known levels. A value that none of the constants has comes back as its
// decimal digits, so an unexpected level is still shown.
std::string LevelName(int level) {
  const struct {
    int level;
    const char* name;
  } kLevels[] = {{ZEL_STREAM_PACKET, "ZEL_STREAM_PACKET"},
                 {ZEL_TRACE, "ZEL_TRACE"},
                 {ZEL_DEBUG, "ZEL_DEBUG"},
                 {ZEL_INFO, "ZEL_INFO"},
                 {ZEL_PACKET, "ZEL_PACKET"},
                 {ZEL_WARNING, "ZEL_WARNING"},
                 {ZEL_USER, "ZEL_USER"},
                 {ZEL_ERROR, "ZEL_ERROR"},
                 {ZEL_FATAL, "ZEL_FATAL"}};
  for (const auto& known : kLevels) {
    if (known.level == level) {
      return known.name;
    }
  }
  return std::to_string(level);
}

}  // namespace

int RunLog(const std::vector<std::string>& args) {
  const CommandSpec spec{"log", "[--json]",
                         "Shows where the library's debug log is written, its mode and level, and how to turn "
                         "it on."};
  po::options_description options("Options");
  options.add_options()("json", "print a JSON object {file, mode, level}");
  std::optional<po::variables_map> values = ParseCommand(spec, args, options);
  if (!values) {
    return 0;
  }
  // Zero-filled, so the test below sees an empty name when the library leaves the buffer
  // untouched.
  char file[ZEL_MAX_TEXT_SIZE] = {0};
  double mode = 0, level = 0;
  // All three reads happen before any output, so a failure reports an error instead of a
  // half-printed block. The contexts are joined at compile time, which needs the keys to be string
  // literals.
  Check(ZEL_ReadLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, file), "reading " ZEL_DEBUG_LOG_FILE);
  Check(ZEL_ReadLibraryConfigS(ZEL_DEBUG_LOG_MODE, &mode), "reading " ZEL_DEBUG_LOG_MODE);
  Check(ZEL_ReadLibraryConfigS(ZEL_DEBUG_LOG_LEVEL, &level), "reading " ZEL_DEBUG_LOG_LEVEL);
  // The explanatory fallback is used only in the text output; JSON keeps the raw name, which may
  // be empty.
  std::string fileText = file[0] != '\0' ? file : "zel.log in the data directory (not opened yet)";
  if (values->count("json") != 0) {
    Json::Value info;
    info["file"] = file;
    info["mode"] = ModeName(static_cast<int>(mode));
    info["level"] = LevelName(static_cast<int>(level));
    std::cout << JsonText(info) << std::endl;
    return 0;
  }
  std::cout << "file:  " << fileText << "\n"
            << "mode:  " << ModeName(static_cast<int>(mode)) << " (" << ZEL_DEBUG_LOG_MODE << ")\n"
            << "level: " << LevelName(static_cast<int>(level)) << " (" << ZEL_DEBUG_LOG_LEVEL
            << "; lower levels are dropped)\n\n"
            << "The data directory is 'pkg-config --variable=datadir zelmarkdaq'.\n"
            << "To log one zel command:\n"
            << "  zel --set ZEL_DEBUG_LOG_MODE=CONTINUOUS --set ZEL_DEBUG_LOG_FILE=/tmp/zel.log COMMAND ...\n"
            << "  (--set ZEL_DEBUG_LOG_LEVEL=ZEL_TRACE for more detail)\n"
            << "To log every program of this host, put in zel_startup_configs.json of the data directory:\n"
            << "  {\"ZEL_CONFIG_VALUES\": [{\"ZEL_DEBUG_LOG_MODE\": \"ZEL_DEBUG_LOG_MODE_CONTINUOUS\"}]}\n"
            << "A program turns it on with ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_MODE, "
               "ZEL_DEBUG_LOG_MODE_CONTINUOUS)."
            << std::endl;
  return 0;
}

}  // namespace zelcli
