// zel: lists, inspects and uses devices from the shell through the library's public interface.
#include <iostream>
#include <string>
#include <vector>

#include "zel/Cli.h"
#include "zel/Commands.h"

namespace {

// Entry point of zel. It separates the global options from the command, applies --set only once
// the command is known, and runs the command. It turns each kind of failure into a message on
// standard error and an exit status: 2 for usage, 1 otherwise. kCommands drives both the dispatch
// and the usage text.
struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>&);
  const char* summary;
};

const Command kCommands[] = {
    {"list", zelcli::RunList, "list the devices found (type, medium, serial number, address)"},
    {"info", zelcli::RunInfo, "open one device and show what it is"},
    {"read", zelcli::RunRead, "read registers by name or address"},
    {"write", zelcli::RunWrite, "write registers: NAME=VALUE..."},
    {"stream", zelcli::RunStream, "stream inputs to CSV (a file or standard output)"},
    {"log", zelcli::RunLog, "where the debug log is, and how to turn it on"},
};

void PrintUsage(std::ostream& out, const zelcli::po::options_description& global) {
  out << "Usage: zel [--set KEY=VALUE]... COMMAND [ARGUMENTS]\n\nCommands:\n";
  for (const Command& command : kCommands) {
    std::string name = command.name;
    // Pads each name to eight columns, with at least one space after longer names: "list" gets
    // four spaces, "stream" two.
    out << "  " << name << std::string(name.size() < 8 ? 8 - name.size() : 1, ' ') << command.summary << "\n";
  }
  out << "\nDevice identifiers (ID): ANY, a serial number, an IP address, or DEMO (the built-in demo device).\n"
      << "'zel COMMAND --help' describes a command.\n\n"
      << global;
}

int Run(int argc, char** argv) {
  namespace po = zelcli::po;
  po::options_description global("Global options");
  zelcli::AddCommonOptions(global);
  // Global options end at the first word that is not one of them: the command.
  std::vector<std::string> globalArgs;
  // Only words starting with '-' count as global options. --set also takes the next word whatever
  // it is, so in "zel --set X=1 read" the word "read" is still the command.
  int at = 1;
  while (at < argc) {
    std::string arg = argv[at];
    if (arg == "--set" && at + 1 < argc) {
      globalArgs.push_back(arg);
      globalArgs.push_back(argv[at + 1]);
      at += 2;
    } else if (!arg.empty() && arg[0] == '-') {
      globalArgs.push_back(arg);
      ++at;
    } else {
      break;
    }
  }
  po::variables_map values;
  try {
    // Errors from boost, such as an unknown global option, become usage errors.
    po::store(po::command_line_parser(globalArgs).options(global).run(), values);
  } catch (const po::error& failure) {
    throw zelcli::UsageError(failure.what());
  }
  if (values.count("help") != 0) {
    PrintUsage(std::cout, global);
    return 0;
  }
  if (at >= argc) {
    throw zelcli::UsageError("no command given; 'zel --help' lists them");
  }
  std::string name = argv[at];
  for (const Command& command : kCommands) {
    if (name == command.name) {
      // Settings are applied only for a known command, so a mistyped command fails before the
      // library is configured.
      if (values.count("set") != 0) {
        zelcli::ApplySettings(values["set"].as<std::vector<std::string>>());
      }
      // The command sees only the words after its name.
      return command.run(std::vector<std::string>(argv + at + 1, argv + argc));
    }
  }
  throw zelcli::UsageError("unknown command '" + name + "'; 'zel --help' lists the commands");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const zelcli::UsageError& failure) {
    std::cerr << "zel: usage: " << failure.what() << std::endl;
    return zelcli::kExitUsage;
  } catch (const zelcli::LibraryError& failure) {
    std::cerr << "zel: error " << failure.code << ": " << zelcli::ErrorText(failure.code);
    // The context follows in parentheses only when it is not empty.
    if (failure.what()[0] != '\0') {
      std::cerr << " (" << failure.what() << ")";
    }
    std::cerr << std::endl;
    return zelcli::kExitLibraryError;
  } catch (const std::exception& failure) {
    std::cerr << "zel: " << failure.what() << std::endl;
    return zelcli::kExitLibraryError;
  } catch (...) {
    std::cerr << "zel: unexpected failure" << std::endl;
    return zelcli::kExitLibraryError;
  }
}
