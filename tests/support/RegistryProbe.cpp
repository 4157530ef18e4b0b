// A process of the host's process registry, driven line by line on standard
// input. Usage: zel_registry_probe HEARTBEAT_PORT FOLDER RPC_ENABLE RPC_TIMEOUT_MS
// FOLDER holds its log (zel_<pid>.log, level ZEL_INFO), address files and the inter-process lock files, so
// that only the processes of one test elect among themselves.
// It writes the keys, runs one listing that searches nothing (no broadcast,
// empty address lists), which starts the agent when RPC is enabled, and
// prints "ready <listing code>". Then per line:
//   list     -> "registry <pid> <pid> ..." (its copy, ascending)
//   state    -> "state <running> <anchor> <threads>"
//   enable / disable -> "written <code> <running>"
//   search   -> "searched <code> <running>"
//   open MODE -> opens a Heron over USB (any one) and, for MODE 3, puts the
//               handle in auto-yield mode: "opened <code> <handle>"
//   read     -> the serial number of the open handle: "read <code> <serial>"
//   close    -> "closed <code>"
//   text CODE -> "text <the library's text of CODE>"
//   exit     -> "bye", then returns from main (the library unloads)
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include "include/ZelmarkDaq.h"
#include "os_indep/coord/ZKMetaAgent.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"
#include "posix/NamedMutexGuard.h"

namespace {

int CountThreads() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks != nullptr) {
    while (dirent* entry = readdir(tasks)) {
      count += entry->d_name[0] != '.';
    }
    closedir(tasks);
  }
  return count;
}

int Search() {
  int found = 0;
  return ZEL_ListAll(ZEL_dtANY, ZEL_ctETHERNET, &found, nullptr, nullptr, nullptr, nullptr);
}

DeviceFactory& Factory() {
  return *PlatformFactory::GetPlatform()->GetDeviceFactory();
}

void Say(const std::string& line) {
  std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s HEARTBEAT_PORT FOLDER RPC_ENABLE RPC_TIMEOUT_MS\n", argv[0]);
    return 2;
  }
  std::string folder = argv[2];
  NamedMutexGuard::SetLockDirectory(folder);
  std::ofstream(folder + "/specific_ips.txt").close();
  ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE,
                                (folder + "/zel_" + std::to_string(getpid()) + ".log").c_str());
  ZEL_WriteLibraryConfigStringS(ZEL_SPECIFIC_IPS_FILE, (folder + "/specific_ips.txt").c_str());
  ZEL_WriteLibraryConfigStringS(ZEL_AUTO_IPS_FILE,
                                (folder + "/auto_ips_" + std::to_string(getpid()) + ".json").c_str());
  ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_MODE, ZEL_DEBUG_LOG_MODE_CONTINUOUS);
  ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_LEVEL, ZEL_INFO);
  ZEL_WriteLibraryConfigS(ZEL_SCAN_INADDR_BROADCAST_ENABLED, 0);
  ZEL_WriteLibraryConfigS(ZEL_DEEP_SEARCH_ENABLED, 0);
  ZEL_WriteLibraryConfigS(ZEL_RPC_HEARTBEAT_PORT, atoi(argv[1]));
  ZEL_WriteLibraryConfigS(ZEL_RPC_ENABLE, atoi(argv[3]));
  ZEL_WriteLibraryConfigS(ZEL_RPC_TIMEOUT_MS, atoi(argv[4]));
  // Register names of the reads; the error texts that claims add to.
  ZEL_LoadConstantsFromFile(ZEL_TEST_SOURCE_DIR "/data/zel_constants.json");
  int handle = 0;
  Say("ready " + std::to_string(Search()));
  std::string command;
  while (std::getline(std::cin, command)) {
    if (command == "list") {
      std::set<unsigned> pids;
      zelmark::ProcessDescriptions registry = Factory().GetMetaAgent().GetProcessDescriptions();
      for (const auto& entry : registry.process_descriptions()) {
        pids.insert(entry.first);
      }
      std::string line = "registry";
      for (unsigned pid : pids) {
        line += " " + std::to_string(pid);
      }
      Say(line);
    } else if (command == "state") {
      Say("state " + std::to_string(Factory().IsMetaAgentRunning()) + " " +
          std::to_string(Factory().GetMetaAgent().IsAnchor()) + " " + std::to_string(CountThreads()));
    } else if (command == "enable" || command == "disable") {
      int code = ZEL_WriteLibraryConfigS(ZEL_RPC_ENABLE, command == "enable" ? 1 : 0);
      Say("written " + std::to_string(code) + " " + std::to_string(Factory().IsMetaAgentRunning()));
    } else if (command == "search") {
      int code = Search();
      Say("searched " + std::to_string(code) + " " + std::to_string(Factory().IsMetaAgentRunning()));
    } else if (command.compare(0, 5, "open ") == 0) {
      int code = ZEL_OpenS("HERON", "USB", "ANY", &handle);
      if (code == 0 && atoi(command.c_str() + 5) == ZEL_MODE_AUTO_YIELD) {
        code = Internal_ZEL_SetOpenMode(handle, ZEL_MODE_AUTO_YIELD);
      }
      Say("opened " + std::to_string(code) + " " + std::to_string(handle));
    } else if (command == "read") {
      double serial = 0;
      int code = ZEL_eReadName(handle, "SERIAL_NUMBER", &serial);
      Say("read " + std::to_string(code) + " " + std::to_string(static_cast<long long>(serial)));
    } else if (command == "close") {
      Say("closed " + std::to_string(ZEL_Close(handle)));
    } else if (command.compare(0, 5, "text ") == 0) {
      char text[256] = {0};
      ZEL_ErrorToString(atoi(command.c_str() + 5), text);
      Say(std::string("text ") + text);
    } else if (command == "exit") {
      Say("bye");
      return 0;
    } else {
      Say("unknown " + command);
    }
  }
  return 0;
}
