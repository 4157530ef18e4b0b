/*
 * Loads a JSON register map into a single shared interpreter, indexes its registers by start
 * address and by every expanded name, and answers name, address, type, constant and firmware
 * questions from it. GetInterpreter takes the map lock on the caller's thread and hands it to a
 * loader thread, which loads the file, publishes a snapshot and firmware ceilings, clears the
 * pending flag and only then unlocks. Hot lookups first try the published snapshot without the
 * lock and fall back to the locked path, which reports why it failed. A failed load is remembered
 * per file choice and file signature, so an unchanged unreadable file is not retried on every
 * lookup. Errors travel as thrown int codes.
 */
#include "os_indep/config/ModbusInterpreter.h"

#include <json/reader.h>
#include <json/writer.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/ErrorInterpreter.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/config/ModbusMapHooks.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/log/Logger.h"
#include "os_indep/util/OpenedForReading.h"
#include "os_indep/util/SingletonSlot.h"
#include "os_indep/util/ThreadSlotSnapshot.h"
#include "posix/NixPlatform.h"

// ResolveFile turns this into the application's choice, else the startup file's, else
// defaultFileName; with a map loaded, ShouldLoadFile never reloads for it.
const char* const ModbusInterpreter::ANY_MODBUS_FILE = "any";
// IsDefaultFile treats this spelling, a null file and the default path itself alike, so each of
// the three names the same map.
const char* const ModbusInterpreter::USE_DEFAUlT_MODBUS_FILE = "default";
// Read from the root object of both files and strings; a member that is absent adds nothing rather
// than failing the load.
const char* const ModbusInterpreter::MODBUS_MAP_ARRAY_NAME = "registers";
// Only file loads read this array, after the main one, so a beta register whose start address is
// already taken by the main array is refused as a duplicate.
const char* const ModbusInterpreter::BETA_MODBUS_MAP_ARRAY_NAME = "registers_beta";
const char* const ModbusInterpreter::CONSTANTS_KEY = "constants";
// Stored as loadedFileName after a string load, so GetFileName reports it; since no path equals
// it, a later request for a named file always loads that file.
const char* const ModbusInterpreter::STRING_LOADED_FILE_NAME =
    "A JSON string has been loaded as the Modbus constants via ZEL_LoadConstantsFromString.";

namespace {

// Value constants closer than this to a looked-up value name it.
constexpr double kValueLookupTolerance = 0.01;

// Both fields are read and written only under lock; ResolveFile reads them when it resolves "any".
struct SharedFileChoices {
  std::mutex lock;
  std::string initialFileName;      // startup file
  std::string applicationFileName;  // the application's latest choice
};

// Allocated once and never deleted, so it outlives the destruction of other statics and is still
// usable by calls made during teardown.
SharedFileChoices& Shared() {
  static SharedFileChoices* shared = new SharedFileChoices();
  return *shared;
}

// Moves on with every change of the file choices above: a remembered failed
// load of "any" holds only for the choice it was made under.
std::atomic<unsigned>& FileChoice() {
  // Bumped under Shared().lock by both setters; LoadConstants stores its value with a failure and
  // IsRememberedFailure compares against it.
  static std::atomic<unsigned>* choice = new std::atomic<unsigned>(0);
  return *choice;
}

// Serialises handing the loader thread over and joining it.
std::mutex& WorkerMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

// Matched case-insensitively by DeviceTypeFromName, both for a register's "devices" entries and
// for the prefix of a scope such as "heron:AIN0".
const std::pair<const char*, int> kDeviceNames[] = {
    {"ROBIN", ZEL_dtROBIN},        {"PLOVER", ZEL_dtPLOVER}, {"PIPIT", ZEL_dtPIPIT},   {"LARK", ZEL_dtLARK},
    {"WREN", ZEL_dtWREN},          {"HERON", ZEL_dtHERON},   {"OSPREY", ZEL_dtOSPREY}, {"EGRET", ZEL_dtEGRET},
    {"BRIDGE", ZEL_dtGULL_BRIDGE}, {"FINCH", ZEL_dtFINCH},   {"AUK", ZEL_dtAUK},
};

// Leaves *type untouched when no name matches; for example "Wren" sets ZEL_dtWREN and returns
// true, while "SPARROW" returns false.
bool DeviceTypeFromName(const std::string& name, int* type) {
  for (const auto& entry : kDeviceNames) {
    if (strcasecmp(name.c_str(), entry.first) == 0) {
      *type = entry.second;
      return true;
    }
  }
  return false;
}

// The comparison is exact, so callers pass the type upper-cased; AddModbusRegister turns "float32"
// into "FLOAT32" before calling.
bool TypeFromName(const std::string& upper, int* type) {
  static const std::pair<const char*, int> types[] = {
      {"UINT16", ZEL_UINT16}, {"UINT32", ZEL_UINT32}, {"INT32", ZEL_INT32}, {"FLOAT32", ZEL_FLOAT32},
      {"UINT64", ZEL_UINT64}, {"STRING", ZEL_STRING}, {"BYTE", ZEL_BYTE},
  };
  for (const auto& entry : types) {
    if (upper == entry.first) {
      *type = entry.second;
      return true;
    }
  }
  return false;
}

// Uses the stream's default precision of six significant digits, so a firmware of 1.23456789 is
// logged as 1.23457.
std::string Number(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

void LogText(int level, const std::string& text) {
  Logger::GetLogger()->Log(level, text);
}

boost::shared_ptr<ErrorInterpreter> Errors() {
  return ErrorInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, ErrorInterpreter::ANY_ERROR_FILE);
}

// Lets ParseConstantIntoRegister refuse constant names made only of digits or punctuation, such as
// "42" or "-1".
bool HasLetter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return isalpha(static_cast<unsigned char>(c)) != 0; });
}

// Strict JSON: a hand-edited file with trailing commas or trailing text is
// reported rather than half-read.
void ConfigureReader(Json::CharReaderBuilder* builder) {
  (*builder)["collectComments"] = false;
  (*builder)["allowTrailingCommas"] = false;
  (*builder)["failIfExtra"] = true;
  (*builder)["allowSpecialFloats"] = false;
}

// Its initializer runs InstallHooks once during static initialisation of this file; the comma
// expression supplies the true it stores.
const bool kHooksInstalled = (ModbusInterpreter::InstallHooks(), true);

// What the commands read of the map, without the map lock and without a
// reference to the map. Never destroyed: a call that passed the frame's
// teardown check may still be reading when the map is destroyed, and the
// map's destructor withdraws the snapshot (waiting for such readers) instead.
struct PublishedMap {
  // Publish swaps the map in; each reader holds a Reader while it uses what Get returned.
  ThreadSlotSnapshot<RegisterMapSnapshot> snapshot;
  // Set by GetInterpreter before the loader thread starts and cleared by that thread just before
  // it unlocks the map; while set, every fast path declines so callers wait on the lock for the
  // new map.
  std::atomic<bool> loadPending{false};
  // The published snapshot is of a successful load: the common question
  // whether a load is needed is one load of this, not a snapshot read.
  std::atomic<bool> ready{false};
};

// Built in place, so a first use on the lookup path (which never throws)
// allocates nothing.
PublishedMap& Published() noexcept {
  // Raw static storage with placement new: no destructor is ever registered, and no heap
  // allocation happens on first use.
  alignas(PublishedMap) static unsigned char storage[sizeof(PublishedMap)];
  static PublishedMap* published = new (storage) PublishedMap();
  return *published;
}

// Runs use(map) on the published map of a successful load, inside one
// reader; false (use not run) while a load is pending or none succeeded,
// and the caller then takes the locked path, which reports why.
template <class Use>
bool WithReadyPublishedMap(Use use) noexcept {
  PublishedMap& published = Published();
  // Two atomic loads rule out the common not-ready cases before any snapshot reader is taken.
  if (published.loadPending.load() || !published.ready.load()) {
    return false;
  }
  ThreadSlotSnapshot<RegisterMapSnapshot>::Reader reader(published.snapshot);
  const RegisterMapSnapshot* map = reader.Get();
  // The map is null after teardown or after the loader ran out of memory, and carries a non-zero
  // status after a failed load; either way the caller's locked path reports the reason.
  if (map == nullptr || map->GetLoadStatus() != 0) {
    return false;
  }
  return use(*map);
}

}  // namespace

// Starts as not-found, so a call made before any load is refused by ThrowIfNotLoaded and
// ShouldLoadFile asks for a load.
ModbusInterpreter::ModbusInterpreter()
    : loadStatus(ZELE_CONSTANTS_FILE_NOT_FOUND), defaultFileName(NixPlatform::CONSTANTS_FILE_NAME) {
  (void)kHooksInstalled;
}

// Ceilings are withdrawn first, then any loader thread is joined under WorkerMutex so none still
// uses this object, and only then is the snapshot withdrawn, which waits for readers already
// inside.
ModbusInterpreter::~ModbusInterpreter() {
  // Commands after teardown ask for the map again (and are refused there).
  PublishFirmwareCeilings(nullptr);
  {
    std::lock_guard<std::mutex> guard(WorkerMutex());
    if (worker.joinable()) {
      worker.join();
    }
  }
  Published().ready.store(false);
  Published().snapshot.Publish(nullptr);
}

void ModbusInterpreter::InstallHooks() {
  // LOAD_NOW throws the load status when the load fails, so SetApplicationModbusFile is reached
  // only after the chosen file has loaded; "any" is never stored as the application's choice.
  ModbusMapHooks::SetReloadRegisterMap([](const std::string& file) {
    GetInterpreter(LOAD_NOW, file.c_str());
    // A file becomes the one "any" stands for only once it has loaded: after
    // a choice that cannot be read, lookups go back to the file configured
    // before it instead of trying the unreadable one for ever.
    if (file != ANY_MODBUS_FILE) {
      SetApplicationModbusFile(file);
    }
  });
  // Answers with the resolved path of the current map, loading first if no map is ready.
  ModbusMapHooks::SetRegisterMapFileName(
      []() { return GetInterpreter(LOAD_IF_NEEDED, ANY_MODBUS_FILE)->GetFileName(); });
  // Forwards to LookupRegister, so it throws the load status when no map could be loaded and
  // returns false for an address no register covers.
  ModbusMapHooks::SetLookupRegister([](int address, std::string& name, int& dataType) {
    return GetInterpreter(LOAD_IF_NEEDED, ANY_MODBUS_FILE)->LookupRegister(address, name, dataType);
  });
}

// Records the startup file's choice; the counter bump makes any failure remembered under the
// previous choice stale.
void ModbusInterpreter::SecretInitialSetModbusFile(const std::string& path) {
  std::lock_guard<std::mutex> guard(Shared().lock);
  Shared().initialFileName = path;
  FileChoice().fetch_add(1);
}

void ModbusInterpreter::SetApplicationModbusFile(const std::string& path) {
  std::lock_guard<std::mutex> guard(Shared().lock);
  Shared().applicationFileName = path;
  FileChoice().fetch_add(1);
}

// All six fields must match; two checks of a file that is still missing both give the default
// signature and compare equal.
bool ModbusInterpreter::FileSignature::operator==(const FileSignature& other) const {
  return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
         modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}

// A failed stat leaves exists false, so a file that disappears or reappears after a failure
// changes the signature.
ModbusInterpreter::FileSignature ModbusInterpreter::FileSignature::Of(const std::string& path) {
  FileSignature signature;
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    return signature;
  }
  signature.exists = true;
  signature.device = static_cast<uint64_t>(status.st_dev);
  signature.inode = static_cast<uint64_t>(status.st_ino);
  signature.size = static_cast<int64_t>(status.st_size);
  // Seconds and nanoseconds folded into one count: tv_sec 2 and tv_nsec 5 give 2000000005. The
  // change time catches rewrites that keep the modification time.
  signature.modifiedNs = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  signature.changedNs = static_cast<int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
  return signature;
}

// Creates the singleton on first use, decides under the map lock whether a load is needed, and if
// so starts the loader thread holding that lock. LOAD_NOW then waits for the loader by taking the
// lock again and throws its status; other options return at once, and later calls block on the
// lock until the map is complete.
boost::shared_ptr<ModbusInterpreter> ModbusInterpreter::GetInterpreter(LoadOption option, const char* file) {
  boost::shared_ptr<ModbusInterpreter> interpreter = SingletonSlot<ModbusInterpreter>::Instance().Get([]() {
    // The store first, so that the startup file's choice of file is known.
    LibraryConfigurations::GetInstance();
    return boost::shared_ptr<ModbusInterpreter>(new ModbusInterpreter());
  });
  ModbusInterpreter* self = interpreter.get();
  // Fast path for the common "any" request: with no load pending and a successful map published,
  // no lock is taken.
  if (option == LOAD_IF_NEEDED && file != nullptr && strcmp(file, ANY_MODBUS_FILE) == 0 &&
      !Published().loadPending.load()) {
    // "any" with a loaded map needs no load: nothing to wait for.
    if (Published().ready.load()) {
      return interpreter;
    }
  }
  {
    // Blocks while a previous loader still holds the lock, so the decision below sees the finished
    // state of that load.
    MapLock::Hold hold(self->mapLock);
    // Read under the lock, so loadStatus, loadedFileName and the remembered failure come from one
    // consistent state.
    if (!self->ShouldLoadFile(file, option)) {
      return interpreter;
    }
    // A null file becomes "default", which ResolveFile later turns into defaultFileName.
    std::string chosen = file != nullptr ? file : USE_DEFAUlT_MODBUS_FILE;
    std::lock_guard<std::mutex> guard(WorkerMutex());
    // This thread holds the map lock, so the previous loader has already released it and finished
    // its work; the join only reclaims the thread.
    if (self->worker.joinable()) {
      self->worker.join();
    }
    // The loader releases the map lock when the map is complete.
    PublishFirmwareCeilings(nullptr);
    // Set before the thread exists, so no fast path can read the old snapshot once the new load
    // has begun.
    Published().loadPending.store(true);
    // Captures the raw pointer; the destructor joins this thread before the object goes away.
    self->worker = std::thread([self, chosen, option]() {
      try {
        self->LoadConstants(chosen, option);
      } catch (...) {
        // Catches what LoadConstants itself does not, such as an exception from ShouldLoadFile,
        // ResolveFile or Unload, so the map is marked invalid rather than left in its previous
        // state.
        self->loadStatus = ZELE_INVALID_CONSTANTS_FILE;
      }
      try {
        self->PublishSnapshot();
      } catch (...) {
        // Out of memory: lookups keep taking the locked path.
        Published().ready.store(false);
        PublishFirmwareCeilings(nullptr);
        Published().snapshot.Publish(nullptr);
      }
      // Cleared before the unlock, so a caller woken by the unlock sees no pending load.
      Published().loadPending.store(false);
      self->mapLock.Unlock();
    });
    // The Hold must not unlock at scope end; the loader thread now owns the lock and releases it
    // when the map is complete.
    hold.Release();
  }
  if (option == LOAD_NOW) {
    // Waits until the loader unlocks; the Hold releases the lock again when loadStatus is thrown.
    MapLock::Hold hold(self->mapLock);
    if (self->loadStatus != 0) {
      throw self->loadStatus;
    }
  }
  return interpreter;
}

bool ModbusInterpreter::IsDefaultFile(const char* file) const {
  // For example "default", a null file and the configured default path all count, while "any" does
  // not.
  return file == nullptr || strcmp(file, USE_DEFAUlT_MODBUS_FILE) == 0 || defaultFileName == file;
}

// LOAD_NOW always loads; after a failure, a retry happens unless the same failure is remembered;
// with a good map, "any" never reloads, nor does any default spelling when the default is loaded;
// otherwise a name other than the loaded path loads. For example, with "/x/a.json" loaded, a null
// file reaches the last line and loads the default.
bool ModbusInterpreter::ShouldLoadFile(const char* file, LoadOption option) const {
  if (option == LOAD_NOW) {
    return true;
  }
  if (loadStatus != 0) {
    return !IsRememberedFailure(file);
  }
  if (file != nullptr && strcmp(file, ANY_MODBUS_FILE) == 0) {
    return false;
  }
  if (IsDefaultFile(file) && IsDefaultFile(loadedFileName.c_str())) {
    return false;
  }
  return file == nullptr || loadedFileName != file;
}

bool ModbusInterpreter::IsRememberedFailure(const char* file) const {
  // A failure recorded under another file choice no longer applies, since "any" may now resolve
  // elsewhere.
  if (!failedLoad.remembered || failedLoad.fileChoice != FileChoice().load()) {
    return false;
  }
  // The same argument under the same file choice resolves to the same path;
  // another one (a path, then "any") is resolved once and then taken as the
  // argument to compare with.
  const char* requested = file != nullptr ? file : USE_DEFAUlT_MODBUS_FILE;
  // A request spelled differently from the stored one is resolved once; if it names the same path,
  // its spelling replaces the stored one so the next identical request skips resolution.
  if (failedLoad.requested != requested) {
    if (ResolveFile(file) != failedLoad.path) {
      return false;
    }
    failedLoad.requested = requested;
  }
  // A file edited, replaced or created since the failure has a different signature and is tried
  // again.
  return FileSignature::Of(failedLoad.path) == failedLoad.signature;
}

// Gives the path a request stands for: "any" follows the shared choices, and every default
// spelling, including a stored choice of "default", becomes defaultFileName.
std::string ModbusInterpreter::ResolveFile(const char* file) const {
  std::string chosen = file != nullptr ? file : USE_DEFAUlT_MODBUS_FILE;
  if (chosen == ANY_MODBUS_FILE) {
    std::lock_guard<std::mutex> guard(Shared().lock);
    // The application's own choice wins over the startup file's, so a reload
    // after a failure never swaps its register names for the default file's.
    if (!Shared().applicationFileName.empty()) {
      chosen = Shared().applicationFileName;
    } else if (!Shared().initialFileName.empty()) {
      chosen = Shared().initialFileName;
    } else {
      chosen = defaultFileName;
    }
  }
  return IsDefaultFile(chosen.c_str()) ? defaultFileName : chosen;
}

// The two indexes hold positions in registers, so all three are cleared together.
void ModbusInterpreter::Unload() {
  registers.clear();
  addressIndex.clear();
  nameIndex.clear();
}

// Runs on the loader thread while the map lock is held for it; ShouldLoadFile is checked again
// because the decision may differ from the caller's.
void ModbusInterpreter::LoadConstants(const std::string& file, LoadOption option) {
  if (!ShouldLoadFile(file.c_str(), option)) {
    return;
  }
  Unload();
  // This attempt starts without a remembered failure; a failure below records a fresh one.
  failedLoad.remembered = false;
  // Read before the file is resolved: a choice changed during the load leaves the recorded failure
  // stale, so the next request retries.
  unsigned fileChoice = FileChoice().load();
  // Set even when the load fails, so GetFileName then reports the path that could not be loaded.
  loadedFileName = ResolveFile(file.c_str());
  // Used in the warnings AddModbusRegister logs for skipped or duplicate registers.
  loadingFileName = loadedFileName;
  // Taken before the file is read: a change while it is read counts as a
  // change after it.
  FileSignature signature = FileSignature::Of(loadedFileName);
  try {
    Json::Value root;
    ParseFile(loadedFileName, &root);
    AddRegisters(root[MODBUS_MAP_ARRAY_NAME]);
    AddRegisters(root[BETA_MODBUS_MAP_ARRAY_NAME]);
    loadStatus = 0;
  } catch (int code) {
    loadStatus = code;
  } catch (...) {
    loadStatus = ZELE_INVALID_CONSTANTS_FILE;
  }
  if (loadStatus != 0) {
    // No part of a failed file stays in the map; lookups then throw loadStatus.
    Unload();
    failedLoad.requested = file;
    failedLoad.fileChoice = fileChoice;
    failedLoad.path = loadedFileName;
    failedLoad.signature = signature;
    failedLoad.remembered = true;
  }
}

// Reads the whole file as bytes and parses it strictly into root; a file that cannot be opened
// throws not-found, and text that is not a JSON object throws invalid, after the parser's messages
// are logged and handed to the error interpreter.
void ModbusInterpreter::ParseFile(const std::string& path, Json::Value* root) {
  std::ifstream in(path.c_str(), std::ios::in | std::ios::binary);
  if (!OpenedForReading(in)) {
    LogText(ZEL_ERROR, "Failed to open file: " + path);
    throw static_cast<int>(ZELE_CONSTANTS_FILE_NOT_FOUND);
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json::CharReaderBuilder builder;
  ConfigureReader(&builder);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string messages;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), root, &messages);
  } catch (const Json::Exception& e) {
    messages = e.what();
  }
  // Text such as "[1,2]" parses but is refused here, so the loaders index an object.
  if (parsed && !root->isObject()) {
    parsed = false;
    messages = "the constants file is not a JSON object";
  }
  if (!parsed) {
    LogText(ZEL_ERROR, "Error parsing constants file: " + messages);
    Errors()->SetInvalidConstantsFileMessage(messages);
    throw static_cast<int>(ZELE_INVALID_CONSTANTS_FILE);
  }
}

// Adds each register of one array. A member that is absent is fine; a value that is not an array
// fails the load. A register refused for an unknown type or device is skipped, while any other
// refusal fails the whole load with a message naming that register.
void ModbusInterpreter::AddRegisters(const Json::Value& array) {
  if (array.isNull()) {
    return;
  }
  if (!array.isArray()) {
    Errors()->SetInvalidConstantsFileMessage("\"registers\" is not an array");
    throw static_cast<int>(ZELE_INVALID_CONSTANTS_FILE);
  }
  for (const Json::Value& element : array) {
    std::string reason;
    int code = 0;
    try {
      AddModbusRegister(element, &reason);
    } catch (int thrown) {
      code = thrown;
    } catch (const Json::Exception& e) {
      code = ZELE_INVALID_CONSTANTS_FILE;
      reason = e.what();
    }
    if (code == 0) {
      continue;
    }
    if (code != ZELE_INVALID_CONSTANTS_FILE) {
      // For example, a register with type "DOUBLE" gets ZELE_UNKNOWN_DATA_TYPE, is logged as a
      // warning, and the rest of the array still loads.
      continue;  // an unknown type or device: that register only is skipped
    }
    std::string message = "Failed to add register: ";
    try {
      // Builds the message from whatever identifies the element: {"name":"AIN0","address":0} gives
      // Failed to add register: "name":"AIN0", "address":"0", with the reason appended when one
      // was set.
      bool hasName = element.isObject() && element["name"].isString();
      bool hasAddress = element.isObject() && element["address"].isIntegral();
      if (!hasName && !hasAddress) {
        message += "unknown Json::Value";
      }
      if (hasName) {
        message += "\"name\":\"" + element["name"].asString() + "\"";
      }
      if (hasAddress) {
        message += std::string(hasName ? ", " : "") + "\"address\":\"" + element["address"].asString() + "\"";
      }
      if (!reason.empty()) {
        message += ". " + reason;
      }
    } catch (...) {
      message = "Unknown error";
    }
    Errors()->SetInvalidConstantsFileMessage(message);
    throw static_cast<int>(ZELE_INVALID_CONSTANTS_FILE);
  }
}

// Validates one register element and adds it with its devices, alternative names, buffer flag and
// constants; every check runs before the register is indexed, so a refusal leaves the map
// unchanged.
void ModbusInterpreter::AddModbusRegister(const Json::Value& element, std::string* reason) {
  if (!element.isObject()) {
    throw static_cast<int>(ZELE_INVALID_CONSTANTS_FILE);
  }
  const Json::Value& address = element["address"];
  const Json::Value& type = element["type"];
  const Json::Value& name = element["name"];
  // The address must be an integer from 0 to 0xFFFFFFFF so the cast to uint32_t below keeps it; -1
  // or 4294967296 are refused, as is an empty name.
  if (!address.isIntegral() || address.asLargestInt() < 0 || address.asLargestInt() > 0xFFFFFFFFLL ||
      !type.isString() || !name.isString() || name.asString().empty()) {
    throw static_cast<int>(ZELE_INVALID_CONSTANTS_FILE);
  }
  int dataType = 0;
  if (!TypeFromName(ToUpperCase(type.asString()), &dataType)) {
    LogText(ZEL_WARNING, "Unknown type in " + loadingFileName + ": " + type.asString());
    throw static_cast<int>(ZELE_UNKNOWN_DATA_TYPE);
  }
  std::string upperName = ToUpperCase(name.asString());
  uint32_t start = static_cast<uint32_t>(address.asLargestInt());
  // Only start addresses are compared; a register at a new address is accepted even when its
  // elements overlap another register.
  if (addressIndex.count(start) != 0) {
    LogText(ZEL_ERROR, "Duplicate register address in " + loadingFileName + ": " + std::to_string(start));
    throw static_cast<int>(ZELE_INVALID_CONSTANTS_FILE);
  }
  std::unique_ptr<ModbusRegister> added(new ModbusRegister(upperName, start, dataType));

  const Json::Value& devices = element["devices"];
  if (!devices.isNull() && !devices.isArray()) {
    throw static_cast<int>(ZELE_INVALID_CONSTANTS_FILE);
  }
  for (const Json::Value& device : devices) {
    // Without fwmin or fwmax a device entry allows firmware from 0 to 9999.
    ModbusRegister::Device entry{0, 0.0, 9999.0};
    std::string deviceName;
    // A device is given either as a bare name like "HERON" or as an object such as
    // {"device":"HERON","fwmin":1.2}.
    if (device.isString()) {
      deviceName = device.asString();
    } else if (device.isObject()) {
      if (!device["device"].isString()) {
        *reason = "\"device\" not what it was expected to be. Register name: " + upperName;
        throw static_cast<int>(ZELE_INVALID_CONSTANTS_FILE);
      }
      deviceName = device["device"].asString();
      if (device["fwmin"].isNumeric()) {
        entry.minimumFirmware = device["fwmin"].asDouble();
      }
      if (device["fwmax"].isNumeric()) {
        entry.maximumFirmware = device["fwmax"].asDouble();
      }
    } else {
      LogText(ZEL_ERROR, "parsing device: not string or object");
      throw static_cast<int>(ZELE_INVALID_CONSTANTS_FILE);
    }
    if (!DeviceTypeFromName(deviceName, &entry.deviceType)) {
      LogText(ZEL_WARNING, "Unknown device type in " + loadingFileName + ": " + deviceName);
      // This code makes AddRegisters skip the whole register, not just the one device.
      throw static_cast<int>(ZELE_INVALID_DEVICE_TYPE);
    }
    added->AddDevice(entry);
    // Constants listed under a device carry that device's type; constants on the register itself
    // carry 0, and GetConstantValue filters both through DeviceUtilities::DeviceTypeMatch.
    if (device.isObject() && device.isMember(CONSTANTS_KEY)) {
      ParseConstantsIntoRegister(device[CONSTANTS_KEY], entry.deviceType, added.get(), reason);
    }
  }

  const Json::Value& altNames = element["altnames"];
  if (!altNames.isNull() && !altNames.isArray()) {
    throw static_cast<int>(ZELE_INVALID_CONSTANTS_FILE);
  }
  for (const Json::Value& altName : altNames) {
    if (!altName.isString() || altName.asString().empty()) {
      throw static_cast<int>(ZELE_INVALID_CONSTANTS_FILE);
    }
    added->AddAltName(ToUpperCase(altName.asString()));
  }

  const Json::Value& isBuffer = element["isBuffer"];
  if (!isBuffer.isNull() && !isBuffer.isBool()) {
    throw static_cast<int>(ZELE_INVALID_CONSTANTS_FILE);
  }
  // The register is a buffer only when "isBuffer" is the boolean true.
  added->SetIsBuffer(isBuffer.isBool() && isBuffer.asBool());

  if (element.isMember(CONSTANTS_KEY)) {
    ParseConstantsIntoRegister(element[CONSTANTS_KEY], 0, added.get(), reason);
  }

  // Expand every name before anything is entered, so a refused register
  // leaves no trace in the indexes.
  added->GetRangedName().Expand([](const std::string&, int) {});
  for (const RangedName& altName : added->GetAltNames()) {
    altName.Expand([](const std::string&, int) {});
  }
  registers.push_back(std::move(added));
  // Positions stay valid because registers is only appended to until Unload clears it with both
  // indexes.
  addressIndex[start] = registers.size() - 1;
  IndexRegister(registers.size() - 1);
}

// Enters every expanded form of the register's own and alternative names; a name already in
// nameIndex is overwritten, so a name shared by two registers resolves to the later one.
void ModbusInterpreter::IndexRegister(size_t index) {
  const ModbusRegister& entry = *registers[index];
  auto enter = [this, index](const std::string& expanded, int offset) {
    nameIndex[expanded] = NameEntry{index, offset};
  };
  entry.GetRangedName().Expand(enter);
  for (const RangedName& altName : entry.GetAltNames()) {
    altName.Expand(enter);
  }
}

// The list must be an array; each element is checked and added in turn, and the first refusal ends
// the register.
void ModbusInterpreter::ParseConstantsIntoRegister(const Json::Value& list, int deviceType, ModbusRegister* target,
                                                   std::string* reason) {
  if (!list.isArray()) {
    *reason = "\"constants\" is not an array. Register name: " + target->GetName();
    throw static_cast<int>(ZELE_INVALID_CONSTANTS_FILE);
  }
  for (const Json::Value& constant : list) {
    ParseConstantIntoRegister(constant, deviceType, target, reason);
  }
}

// Checks one constant and adds it with its alternative names. refuse logs the expected form, sets
// reason and throws, so it never returns to the check that called it.
void ModbusInterpreter::ParseConstantIntoRegister(const Json::Value& constant, int deviceType,
                                                  ModbusRegister* target, std::string* reason) {
  auto refuse = [&](const std::string& why) {
    std::string styled;
    try {
      styled = constant.toStyledString();
    } catch (...) {
      styled = "(unprintable)";
    }
    LogText(ZEL_ERROR,
            why + "\n\nConstant must be a JSON object of the form:\n" +
                "\t{\"name\":\"<NAME>\", \"value\":<value> <options>}\n" + "\n\twhere:\n" +
                "\t\t<NAME>     is a string of size ZEL_MAX_NAME_SIZE or less.\n" +
                "\t\t<value>    is a numerical value.\n" +
                "\t\t<options>  is optional and is a coma-separated list including '\"default\":true'\n" +
                "Register name: " + target->GetName() + "\n" + "Invalid constant: " + styled);
    *reason = why;
    throw static_cast<int>(ZELE_INVALID_CONSTANTS_FILE);
  };
  // A STRING register may carry no constants at all.
  if (target->GetDataType() == ZEL_STRING) {
    refuse("Error: Register has non-integer type of STRING.");
  }
  if (!constant.isObject()) {
    refuse("Error: constant was not a JSON object.");
  }
  const Json::Value& name = constant["name"];
  // Runs before the not-a-string check, so "name": 5 and "name": "42" both get the no-letters
  // message.
  if (name.isNumeric() || (name.isString() && !HasLetter(name.asString()))) {
    refuse("Error: Constant does not have alphabet characters in its name.");
  }
  if (!name.isString()) {
    refuse("Error: Constant does not have name.");
  }
  std::string text = name.asString();
  if (text.size() > ZEL_MAX_NAME_SIZE) {
    refuse("Constant named '" + text + "'(" + std::to_string(text.size()) +
           " characters) name size exceeds ZEL_MAX_NAME_SIZE (" + std::to_string(ZEL_MAX_NAME_SIZE) +
           " characters).");
  }
  const Json::Value& value = constant["value"];
  if (value.isNull()) {
    refuse("Error: Constant does not have value.");
  }
  if (!value.isNumeric()) {
    refuse("Error: Constant value is not numeric.");
  }
  const Json::Value& altNames = constant["altnames"];
  if (!altNames.isNull() && !altNames.isArray()) {
    refuse("Error: altnames is not array.");
  }
  for (const Json::Value& altName : altNames) {
    if (!altName.isString()) {
      refuse("Error: altname is not string.");
    }
  }
  const Json::Value& isDefault = constant["default"];
  // The constant is the default only when "default" is the boolean true.
  ModbusRegister::Constant parsed(deviceType, text, value.asDouble(), isDefault.isBool() && isDefault.asBool());
  try {
    target->AddConstant(parsed);
  } catch (int) {
    *reason = "Refused constant '" + text + "'";
    // The code from AddConstant is rethrown unchanged; AddRegisters skips the register or fails
    // the load depending on that code.
    throw;
  }
  for (const Json::Value& altName : altNames) {
    try {
      // Must follow AddConstant, since alternative names attach to the constant added last.
      target->AddAltNameToLastConstant(altName.asString());
    } catch (int) {
      refuse("Error: could not add altname.");
    }
  }
}

// Any non-zero loadStatus, including the initial not-found, is thrown as is.
void ModbusInterpreter::ThrowIfNotLoaded() const {
  if (loadStatus != 0) {
    throw loadStatus;
  }
}

// A linear scan; when covering ranges overlap, the register added first wins.
const ModbusRegister* ModbusInterpreter::FindCoveringRegister(uint32_t address) const {
  for (const auto& entry : registers) {
    if (entry->Covers(address)) {
      return entry.get();
    }
  }
  return nullptr;
}

// Builds the lock-free view of the current map, precomputing each expanded name's address. For
// example, if GetNumRegsPerElement gives 2 for a ranged register at 0, the name at element offset
// 3 maps to 0 + 3*2 = 6. Called with the map lock held.
void ModbusInterpreter::PublishSnapshot() {
  std::unique_ptr<RegisterMapSnapshot> next(new RegisterMapSnapshot(loadStatus, registers));
  for (const auto& name : nameIndex) {
    const ModbusRegister& entry = *registers[name.second.registerIndex];
    int address = static_cast<int>(entry.GetAddress() + static_cast<uint32_t>(name.second.elementOffset) *
                                                            static_cast<uint32_t>(entry.GetNumRegsPerElement()));
    next->AddName(name.first, RegisterMapSnapshot::Resolved{address, entry.GetDataType()});
  }
  Published().snapshot.Publish(std::move(next));
  // A failed load still publishes a snapshot carrying its status, but ready stays false and the
  // fast paths decline it.
  Published().ready.store(loadStatus == 0);
  // Ceilings are published only for a successful map.
  PublishFirmwareCeilings(loadStatus == 0 ? &registers : nullptr);
}

// All or nothing: any miss returns false. Entries written before the miss are overwritten by the
// locked path, which presets every entry.
bool ModbusInterpreter::ResolvePublishedNames(int count, const char* const* names, int* addresses,
                                              int* types) noexcept {
  // One reader for all the names of a call.
  return WithReadyPublishedMap([&](const RegisterMapSnapshot& map) {
    for (int i = 0; i < count; ++i) {
      const RegisterMapSnapshot::Resolved* resolved = names[i] != nullptr ? map.FindCallerName(names[i]) : nullptr;
      if (resolved == nullptr) {
        return false;  // missing or too long: the locked path reports it
      }
      addresses[i] = resolved->address;
      types[i] = resolved->type;
    }
    return true;
  });
}

void ModbusInterpreter::NamesToAddressesAndTypes(int count, const char* const* names, int* addresses, int* types) {
  // Falls back to the locked path, which waits for a pending load and reports the load status or
  // the bad names.
  if (ResolvePublishedNames(count, names, addresses, types)) {
    return;
  }
  MapLock::Hold hold(mapLock);
  ThrowIfNotLoaded();
  for (int i = 0; i < count; ++i) {
    // Entries for unmatched names keep these markers when the error below is thrown.
    addresses[i] = ZEL_INVALID_NAME_ADDRESS;
    types[i] = ZEL_INVALID_NAME_TYPE;
  }
  for (int i = 0; i < count; ++i) {
    // Lengths are checked before any lookup; one name that is too long throws ZELE_INVALID_NAME
    // with only that message recorded.
    if (names[i] != nullptr && strlen(names[i]) > ZEL_MAX_NAME_SIZE) {
      boost::shared_ptr<ErrorInterpreter> errors = Errors();
      errors->ClearInvalidNames();
      errors->AddInvalidName("Name exceeds the max size of ZEL_MAX_NAME_SIZE (which is " +
                             std::to_string(ZEL_MAX_NAME_SIZE) + ").");
      throw static_cast<int>(ZELE_INVALID_NAME);
    }
  }
  std::vector<std::string> unmatched;
  for (int i = 0; i < count; ++i) {
    // Lookups ignore case and surrounding spaces: " ain0 " looks up "AIN0". A null name looks up
    // an empty key and is reported as "(null)".
    std::string key = names[i] != nullptr ? TrimWhitespace(ToUpperCase(names[i])) : std::string();
    auto found = nameIndex.find(key);
    if (found == nameIndex.end()) {
      unmatched.push_back(names[i] != nullptr ? names[i] : "(null)");
      continue;
    }
    const ModbusRegister& entry = *registers[found->second.registerIndex];
    types[i] = entry.GetDataType();
    addresses[i] = static_cast<int>(entry.GetAddress() + static_cast<uint32_t>(found->second.elementOffset) *
                                                             static_cast<uint32_t>(entry.GetNumRegsPerElement()));
  }
  // Every unmatched name is recorded and logged together before one ZELE_INVALID_NAME is thrown.
  if (!unmatched.empty()) {
    boost::shared_ptr<ErrorInterpreter> errors = Errors();
    errors->ClearInvalidNames();
    std::string text = "Unmatched name(s): ";
    for (const std::string& name : unmatched) {
      errors->AddInvalidName(name);
      text += name + " ";
    }
    LogText(ZEL_ERROR, text);
    throw static_cast<int>(ZELE_INVALID_NAME);
  }
}

int ModbusInterpreter::AddressToType(int address) {
  std::string name;
  int type = ZEL_INVALID_NAME_TYPE;
  // An address no register covers, including a negative one, records that address and throws
  // ZELE_INVALID_ADDRESS.
  if (!LookupRegister(address, name, type)) {
    Errors()->SetInvalidAddress(address);
    throw static_cast<int>(ZELE_INVALID_ADDRESS);
  }
  return type;
}

std::string ModbusInterpreter::AddressToRegisterName(int address) {
  std::string name;
  int type = ZEL_INVALID_NAME_TYPE;
  if (!LookupRegister(address, name, type)) {
    Errors()->SetInvalidAddress(address);
    throw static_cast<int>(ZELE_INVALID_ADDRESS);
  }
  return name;
}

// Waits for any pending load, throws the load status when no map is loaded, and otherwise reports
// the first register covering the address; a negative address gives false.
bool ModbusInterpreter::LookupRegister(int address, std::string& name, int& dataType) {
  MapLock::Hold hold(mapLock);
  ThrowIfNotLoaded();
  if (address < 0) {
    return false;
  }
  const ModbusRegister* entry = FindCoveringRegister(static_cast<uint32_t>(address));
  if (entry == nullptr) {
    return false;
  }
  name = entry->GetName();
  dataType = entry->GetDataType();
  return true;
}

// An address no register covers counts as a buffer.
bool ModbusInterpreter::PublishedIsBuffer(int address, bool* isBuffer) noexcept {
  return WithReadyPublishedMap([&](const RegisterMapSnapshot& map) {
    const ModbusRegister* entry = map.FindCoveringRegister(address);
    *isBuffer = entry == nullptr || entry->IsBuffer();
    return true;
  });
}

// An address outside the map, or a negative one, counts as a buffer; the locked path throws when
// no map is loaded.
bool ModbusInterpreter::GetIsBuffer(int address) {
  bool isBuffer = true;
  if (PublishedIsBuffer(address, &isBuffer)) {
    return isBuffer;
  }
  MapLock::Hold hold(mapLock);
  ThrowIfNotLoaded();
  const ModbusRegister* entry = address < 0 ? nullptr : FindCoveringRegister(static_cast<uint32_t>(address));
  return entry == nullptr || entry->IsBuffer();
}

void ModbusInterpreter::ThrowIfOldFirmware(int deviceType, double firmware, int handle,
                                           const std::vector<int>& addresses) {
  ThrowIfOldFirmware(deviceType, firmware, handle, addresses.data(), static_cast<int>(addresses.size()));
}

namespace {

// Every command reads the ceilings; a reload replaces them. Readers hold no
// reference, so replaced ceilings are kept (one per distinct content: a
// reload of the same map reuses them). Never destroyed: commands may still
// run while statics are torn down.
struct CeilingsStore {
  std::mutex lock;
  std::vector<std::unique_ptr<const ModbusInterpreter::FirmwareCeilings>> kept;
  std::atomic<const ModbusInterpreter::FirmwareCeilings*> published{nullptr};
};

CeilingsStore& Ceilings() {
  static CeilingsStore* store = new CeilingsStore();
  return *store;
}

}  // namespace

// Keeps, for each device type, the highest minimum firmware any register lists for it; for
// example, HERON entries with fwmin 1.0 and 1.2 leave 1.2. Entries without fwmin contribute 0.
ModbusInterpreter::FirmwareCeilings::FirmwareCeilings(
    const std::vector<std::shared_ptr<ModbusRegister>>& registers) {
  for (const auto& entry : registers) {
    for (const ModbusRegister::Device& device : entry->GetDevices()) {
      auto known = std::find_if(highest.begin(), highest.end(), [&](const std::pair<int, double>& type) {
        return type.first == device.deviceType;
      });
      if (known == highest.end()) {
        highest.emplace_back(device.deviceType, device.minimumFirmware);
      } else if (device.minimumFirmware > known->second) {
        known->second = device.minimumFirmware;
      }
    }
  }
}

bool ModbusInterpreter::FirmwareCeilings::AnyAbove(int deviceType, double firmware) const {
  for (const auto& type : highest) {
    if (type.first == deviceType) {
      // The margin of 0.00001 lets firmware equal to the highest minimum pass; a highest of 1.2 is
      // above a firmware of 1.1. An unknown device type gives false.
      return type.second > firmware + 0.00001;
    }
  }
  return false;
}

const ModbusInterpreter::FirmwareCeilings* ModbusInterpreter::PublishedFirmwareCeilings() {
  // Acquire pairs with the release stores in PublishFirmwareCeilings, so the pointed-to ceilings
  // are fully built when seen.
  return Ceilings().published.load(std::memory_order_acquire);
}

// Null withdraws the published ceilings. Otherwise equal ceilings already kept are reused, or the
// new ones are kept; kept ceilings are never freed, so every pointer ever handed out stays valid.
void ModbusInterpreter::PublishFirmwareCeilings(const std::vector<std::shared_ptr<ModbusRegister>>* registers) {
  CeilingsStore& store = Ceilings();
  if (registers == nullptr) {
    store.published.store(nullptr, std::memory_order_release);
    return;
  }
  std::unique_ptr<const FirmwareCeilings> next(new FirmwareCeilings(*registers));
  std::lock_guard<std::mutex> guard(store.lock);
  for (const auto& kept : store.kept) {
    if (*kept == *next) {
      store.published.store(kept.get(), std::memory_order_release);
      return;
    }
  }
  store.kept.push_back(std::move(next));
  store.published.store(store.kept.back().get(), std::memory_order_release);
}

// Throws ZELE_OLD_FIRMWARE when a listed address belongs to a register whose minimum firmware for
// this device type exceeds the given firmware. The snapshot answers the common pass case; a
// pending load, a missing snapshot or a too-old register takes the locked path, which checks
// again, logs and throws.
void ModbusInterpreter::ThrowIfOldFirmware(int deviceType, double firmware, int handle, const int* addressList,
                                           int count) {
  if (!Published().loadPending.load()) {
    ThreadSlotSnapshot<RegisterMapSnapshot>::Reader reader(Published().snapshot);
    const RegisterMapSnapshot* map = reader.Get();
    if (map != nullptr) {
      if (map->GetLoadStatus() != 0) {
        // A published failed load has no minimums to enforce, matching the locked path below.
        return;
      }
      bool anyTooOld = false;
      // Stops at the first too-old address, since the locked path redoes the whole list.
      for (int i = 0; i < count && !anyTooOld; ++i) {
        const ModbusRegister* entry = map->FindCoveringRegister(addressList[i]);
        double minimum = 0;
        anyTooOld =
            entry != nullptr && entry->GetMinimumFirmware(deviceType, &minimum) && minimum > firmware + 0.00001;
      }
      if (!anyTooOld) {
        return;
      }
      // Too old: the locked path logs and throws.
    }
  }
  std::vector<int> addresses(addressList, addressList + count);
  MapLock::Hold hold(mapLock);
  // Without a map there is no minimum to enforce: raw address access must
  // keep working when the constants file is missing.
  if (loadStatus != 0) {
    return;
  }
  for (int address : addresses) {
    const ModbusRegister* entry = address < 0 ? nullptr : FindCoveringRegister(static_cast<uint32_t>(address));
    double minimum = 0;
    // Registers outside the map, and registers that list no minimum for this device type, impose
    // none.
    if (entry == nullptr || !entry->GetMinimumFirmware(deviceType, &minimum)) {
      continue;
    }
    if (minimum > firmware + 0.00001) {
      // The log carries the handle so the message is tied to the device.
      Logger::GetLogger()->Log(ZEL_ERROR,
                               "ZELE_OLD_FIRMWARE detected for address: " + std::to_string(address) +
                                   ", where the constants file minimum firmware is " + Number(minimum) +
                                   " and the device firmware is " + Number(firmware),
                               handle);
      throw static_cast<int>(ZELE_OLD_FIRMWARE);
    }
  }
}

std::string ModbusInterpreter::GetFileName() {
  // Taking the lock waits for a pending load, so the name is that of the finished load.
  MapLock::Hold hold(mapLock);
  return loadedFileName;
}

int ModbusInterpreter::GetLoadStatus() {
  MapLock::Hold hold(mapLock);
  return loadStatus;
}

// Finds the single register a scope names, taking an optional device prefix as in "HERON:AIN0".
// Exact and ranged matches of own and alternative names are all collected; the groups only order
// the names in the log, and any two matches at all fail as ambiguous. When normalise is false the
// scope is used verbatim.
const ModbusRegister* ModbusInterpreter::ResolveScope(const std::string& scope, const std::string& lookupLog,
                                                      int* deviceType, bool normalise) {
  std::string rest = normalise ? TrimWhitespace(ToUpperCase(scope)) : scope;
  *deviceType = 0;
  size_t colon = rest.find(':');
  // A ranged register name (AIN#(0:13)) has a colon of its own.
  if (colon != std::string::npos && rest.find('(') > colon) {
    std::string prefix = rest.substr(0, colon);
    if (!DeviceTypeFromName(prefix, deviceType)) {
      LogText(ZEL_ERROR, "Could not parse device type " + prefix + " from string " + scope);
      throw static_cast<int>(ZELE_INVALID_DEVICE_TYPE);
    }
    rest = rest.substr(colon + 1);
  }
  std::vector<const ModbusRegister*> groups[4];
  for (const auto& entry : registers) {
    int offset = 0;
    const RangedName& own = entry->GetRangedName();
    if (own.GetText() == rest) {
      groups[0].push_back(entry.get());
    } else if (own.IsRanged() && own.Match(rest, &offset)) {
      groups[1].push_back(entry.get());
    } else {
      bool inAlt = false;
      for (const RangedName& alt : entry->GetAltNames()) {
        if (alt.GetText() == rest) {
          groups[2].push_back(entry.get());
          inAlt = true;
          break;
        }
      }
      for (size_t i = 0; !inAlt && i < entry->GetAltNames().size(); ++i) {
        const RangedName& alt = entry->GetAltNames()[i];
        if (alt.IsRanged() && alt.Match(rest, &offset)) {
          groups[3].push_back(entry.get());
          inAlt = true;
        }
      }
    }
  }
  std::vector<const ModbusRegister*> matches;
  for (const auto& group : groups) {
    matches.insert(matches.end(), group.begin(), group.end());
  }
  if (matches.empty()) {
    LogText(ZEL_ERROR,
            lookupLog + " could not be looked up because scope '" + scope +
                "' was not found. Check the spelling of the register or other scope you are searching.");
    throw static_cast<int>(ZELE_INVALID_NAME);
  }
  if (matches.size() > 1) {
    std::string text = lookupLog + " could not be looked up because scope '" + scope +
                       "' had multiple matches for register name: ";
    for (const ModbusRegister* match : matches) {
      text += match->GetName() + " ";
    }
    LogText(ZEL_ERROR, text);
    throw static_cast<int>(ZELE_INVALID_NAME);
  }
  return matches.front();
}

// Returns the value of the first constant, among those matching the scope's device type, whose
// name or alternative name equals the requested name ignoring case; failing that, the default
// keyword yields the register's default constant for that device type. Anything else throws
// ZELE_INVALID_NAME.
void ModbusInterpreter::GetConstantValue(const char* scope, const char* name, double* value) {
  MapLock::Hold hold(mapLock);
  ThrowIfNotLoaded();
  std::string nameText = name != nullptr ? name : "";
  int deviceType = 0;
  const ModbusRegister* entry =
      ResolveScope(scope != nullptr ? scope : "", "Constant name '" + nameText + "'", &deviceType, true);
  std::string wanted = TrimWhitespace(ToUpperCase(nameText));
  for (const ModbusRegister::Constant& constant : entry->GetConstants()) {
    if (!DeviceUtilities::DeviceTypeMatch(constant.deviceType, deviceType)) {
      continue;
    }
    bool same = strcasecmp(constant.name.c_str(), wanted.c_str()) == 0;
    for (const std::string& alt : constant.altNames) {
      same = same || strcasecmp(alt.c_str(), wanted.c_str()) == 0;
    }
    if (same) {
      *value = constant.value;
      return;
    }
  }
  // Checked only after the loop, so a constant actually named like the keyword takes precedence.
  if (strcasecmp(wanted.c_str(), ModbusRegister::DEFAULT_CONSTANT_STRING) == 0) {
    const ModbusRegister::Constant* fallback = entry->GetDefaultConstant(deviceType);
    if (fallback != nullptr) {
      *value = fallback->value;
      return;
    }
    LogText(ZEL_ERROR, "Register '" + entry->GetName() +
                           "' has no default constant for device type: " + std::to_string(deviceType));
  }
  throw static_cast<int>(ZELE_INVALID_NAME);
}

// Copies the name of the first constant within 0.01 of value that matches the scope's device type,
// truncated to ZEL_MAX_TEXT_SIZE - 1 characters plus a terminator, so buffer must hold
// ZEL_MAX_TEXT_SIZE bytes. For example 3.005 finds a constant of value 3.
void ModbusInterpreter::GetConstantName(const char* scope, double value, char* buffer) {
  MapLock::Hold hold(mapLock);
  ThrowIfNotLoaded();
  int deviceType = 0;
  const ModbusRegister* entry =
      ResolveScope(scope != nullptr ? scope : "", "Constant value '" + Number(value) + "'", &deviceType, false);
  for (const ModbusRegister::Constant& constant : entry->GetConstants()) {
    if (std::fabs(constant.value - value) < kValueLookupTolerance &&
        DeviceUtilities::DeviceTypeMatch(constant.deviceType, deviceType)) {
      size_t length = std::min(constant.name.size(), static_cast<size_t>(ZEL_MAX_TEXT_SIZE - 1));
      memcpy(buffer, constant.name.data(), length);
      buffer[length] = '\0';
      return;
    }
  }
  throw static_cast<int>(ZELE_INVALID_SETTING_OR_CONSTANT);
}

// Loads on the caller's thread under the map lock. Ceilings are withdrawn first, and the snapshot
// is republished whether or not the load succeeds, so the fast paths reflect the new status before
// any error is rethrown.
void ModbusInterpreter::LoadStringIfHasModbusConstants(const std::string& json) {
  MapLock::Hold hold(mapLock);
  PublishFirmwareCeilings(nullptr);
  try {
    LoadStringLocked(json);
  } catch (...) {
    PublishSnapshot();
    throw;
  }
  PublishSnapshot();
}

// Only the main array is read. A JSON object without it loads an empty map with status 0.
void ModbusInterpreter::LoadStringLocked(const std::string& json) {
  // Whatever this text gives, the next load of a file reads the file.
  failedLoad.remembered = false;
  // Set before parsing, so even a string that fails to parse replaces the reported file name.
  loadedFileName = STRING_LOADED_FILE_NAME;
  loadingFileName = loadedFileName;
  Json::CharReaderBuilder builder;
  ConfigureReader(&builder);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string messages;
  bool parsed = false;
  try {
    parsed = reader->parse(json.data(), json.data() + json.size(), &root, &messages);
  } catch (const Json::Exception& e) {
    messages = e.what();
  }
  if (parsed && !root.isObject()) {
    parsed = false;
    messages = "the constants string is not a JSON object";
  }
  if (!parsed) {
    LogText(ZEL_ERROR, "Error parsing constants string: " + messages);
    Errors()->SetInvalidConstantsFileMessage(messages);
    // A string that fails to parse also discards the previously loaded map.
    Unload();
    loadStatus = ZELE_INVALID_CONSTANTS_FILE;
    throw static_cast<int>(ZELE_INVALID_CONSTANTS_FILE);
  }
  Unload();
  try {
    AddRegisters(root[MODBUS_MAP_ARRAY_NAME]);
    loadStatus = 0;
  } catch (int code) {
    // A refused register leaves no map and its code as the status, and the code is rethrown to the
    // caller.
    Unload();
    loadStatus = code;
    throw;
  }
}
