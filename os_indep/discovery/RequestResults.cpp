/*
 * Collects one request's outcome under a single mutex: opened connections, a JSON error array with
 * a parallel flag vector marking network-state errors, the special addresses used, and the network
 * interfaces tried per attempt. Errors that SameDevice judges to be the same device replace one
 * another in place, so the list holds the latest error for each device. Request error codes leave
 * out network-state errors and are folded into one code by GetMostOptimisticFailure. GetInfoString
 * serialises the whole snapshot as tab-indented JSON. Static helpers build the device
 * descriptions, hints and address records that discovery and the network-state manager also use.
 */
#include "os_indep/discovery/RequestResults.h"

#include <json/writer.h>

#include <cstdarg>
#include <cstdio>

#include "include/ZelmarkDaq.h"
#include "os_indep/command/TypeConverter.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/discovery/DateText.h"
#include "os_indep/transport/Connection.h"

// Kind texts stored under "type" in special-address records.
const char* const RequestResults::SPECIFIC_IP = "specific_ip";
const char* const RequestResults::DEEP_SEARCH_IP = "deep_search_ip";
const char* const RequestResults::AUTO_IP = "auto_ip";

namespace {

// Every entry has all four keys, with null where there is no description or hints, so readers see
// one shape.
Json::Value ErrorEntry(int code, const Json::Value& message) {
  Json::Value entry(Json::objectValue);
  entry["errorCode"] = code;
  entry["errorMessage"] = message;
  entry["initFailure"] = Json::Value(Json::nullValue);
  entry["device"] = Json::Value(Json::nullValue);
  return entry;
}

// Where an entry's address is: the device description, else the hints of
// the failed initialisation. Only network addresses (dotted texts) count:
// every USB device has "ip" 0 and "port" 0, so they would all look alike.
const Json::Value* AddressSource(const Json::Value& entry) {
  // A device description wins over hints; an entry with neither has no address source.
  const Json::Value& device = entry["device"];
  if (device.isObject()) {
    return &device;
  }
  const Json::Value& failure = entry["initFailure"];
  if (failure.isObject() && failure["deviceHints"].isObject()) {
    return &failure["deviceHints"];
  }
  return nullptr;
}

bool SameDevice(const Json::Value& left, const Json::Value& right) {
  const Json::Value& leftDevice = left["device"];
  const Json::Value& rightDevice = right["device"];
  if (leftDevice.isObject() && rightDevice.isObject() && leftDevice.isMember("zelConnectionType") &&
      rightDevice.isMember("zelConnectionType") && leftDevice.isMember("serialNumber") &&
      rightDevice.isMember("serialNumber") &&
      leftDevice["zelConnectionType"] == rightDevice["zelConnectionType"] &&
      leftDevice["serialNumber"] == rightDevice["serialNumber"]) {
    return true;
  }
  const Json::Value* leftSource = AddressSource(left);
  const Json::Value* rightSource = AddressSource(right);
  if (leftSource == nullptr || rightSource == nullptr) {
    return false;
  }
  const Json::Value& leftIP = (*leftSource)["ip"];
  const Json::Value& rightIP = (*rightSource)["ip"];
  return leftIP.isString() && rightIP.isString() && leftIP == rightIP &&
         (*leftSource)["port"] == (*rightSource)["port"];
}

}  // namespace

// Connections are compared with Connection's operator== and the new one is dereferenced, so it
// must not be empty.
void RequestResults::AddConnection(const boost::shared_ptr<Connection>& connection) {
  std::lock_guard<std::mutex> guard(lock);
  for (const auto& present : connections) {
    if (*present == *connection) {
      return;
    }
  }
  connections.push_back(connection);
}

// Valid indices run from 0 to size minus 1; with two connections, index 2 throws
// ZELE_INVALID_INDEX as an int.
boost::shared_ptr<Connection> RequestResults::GetConnection(int index) {
  std::lock_guard<std::mutex> guard(lock);
  if (index < 0 || index >= static_cast<int>(connections.size())) {
    throw static_cast<int>(ZELE_INVALID_INDEX);
  }
  return connections[index];
}

// Erasing shifts every later index down by one.
void RequestResults::RemoveConnection(int index) {
  std::lock_guard<std::mutex> guard(lock);
  if (index < 0 || index >= static_cast<int>(connections.size())) {
    throw static_cast<int>(ZELE_INVALID_INDEX);
  }
  connections.erase(connections.begin() + index);
}

// Only network connections are considered; the first with the identifier wins, else an empty
// pointer.
boost::shared_ptr<Connection> RequestResults::GetConnectionMatch(int identifier) {
  std::lock_guard<std::mutex> guard(lock);
  for (const auto& connection : connections) {
    if (DeviceUtilities::ConnectionTypeIsNetwork(connection->GetConnectionType()) &&
        connection->GetIdentifier() == identifier) {
      return connection;
    }
  }
  return boost::shared_ptr<Connection>();
}

int RequestResults::GetNumConnections() {
  std::lock_guard<std::mutex> guard(lock);
  return static_cast<int>(connections.size());
}

int RequestResults::GetNumErrors() {
  std::lock_guard<std::mutex> guard(lock);
  return static_cast<int>(errors.size());
}

// Includes network-state errors, unlike GetRequestErrorCodes.
std::vector<int> RequestResults::GetErrorCodes() {
  std::lock_guard<std::mutex> guard(lock);
  std::vector<int> codes;
  for (const Json::Value& entry : errors) {
    codes.push_back(entry["errorCode"].asInt());
  }
  return codes;
}

// The first code in kPriority that either argument equals wins, so current DEVICE_HELD_ELSEWHERE
// with next ATTRIBUTE_LOAD_FAILED gives ATTRIBUTE_LOAD_FAILED. Otherwise a nonzero current is
// kept: current 0 with next 5 gives 5, current 7 with next 5 gives 7.
int RequestResults::GetMostOptimisticFailure(int current, int next) {
  // Codes that say the most about why nothing usable was found.
  static const int kPriority[] = {ZELE_ATTRIBUTE_LOAD_FAILED, ZELE_DEVICE_HELD_ELSEWHERE,
                                  ZELE_ROBIN_NOT_SUPPORTED_BY_ZEL, ZELE_PLOVER_NOT_SUPPORTED_BY_ZEL,
                                  ZELE_EGRETNOT_SUPPORTED_BY_ZEL};
  for (int code : kPriority) {
    if (current == code || next == code) {
      return code;
    }
  }
  return current != 0 ? current : next;
}

// Starting from base, each request error is folded in order, so base 0 with codes 7 then
// ATTRIBUTE_LOAD_FAILED ends at ATTRIBUTE_LOAD_FAILED.
int RequestResults::GetConnectionRequestError(int base) {
  int folded = base;
  for (int code : GetRequestErrorCodes()) {
    folded = GetMostOptimisticFailure(folded, code);
  }
  return folded;
}

// errors and networkStateErrors stay the same length. A replacement keeps the old position and
// takes the new flag, which can move a device's error in or out of the request error codes.
void RequestResults::AddErrorEntry(Json::Value entry, bool networkState) {
  std::lock_guard<std::mutex> guard(lock);
  for (Json::ArrayIndex i = 0; i < errors.size(); ++i) {
    if (SameDevice(errors[i], entry)) {
      errors[i] = std::move(entry);
      networkStateErrors[i] = networkState;
      return;
    }
  }
  errors.append(std::move(entry));
  networkStateErrors.push_back(networkState);
}

void RequestResults::AddNetworkStateError(int code, const std::string& text) {
  // The text is cut to MAX_ERROR_MESSAGE_LENGTH characters. With no device or hints, SameDevice
  // never matches this entry, so each call appends.
  AddErrorEntry(ErrorEntry(code, Json::Value(text.substr(0, MAX_ERROR_MESSAGE_LENGTH))), true);
}

int RequestResults::GetNumRequestErrors() {
  // Locks through GetRequestErrorCodes, so it is not called with the lock held.
  return static_cast<int>(GetRequestErrorCodes().size());
}

std::vector<int> RequestResults::GetRequestErrorCodes() {
  std::lock_guard<std::mutex> guard(lock);
  std::vector<int> codes;
  for (Json::ArrayIndex i = 0; i < errors.size(); ++i) {
    // Indexing the flags by i relies on AddErrorEntry keeping both containers parallel.
    if (!networkStateErrors[i]) {
      codes.push_back(errors[i]["errorCode"].asInt());
    }
  }
  return codes;
}

void RequestResults::AddError(int code) {
  AddErrorEntry(ErrorEntry(code, Json::Value(Json::nullValue)));
}

void RequestResults::AddError(int code, const char* format, ...) {
  char text[MAX_ERROR_MESSAGE_LENGTH + 1];
  va_list arguments;
  va_start(arguments, format);
  // Output longer than MAX_ERROR_MESSAGE_LENGTH is truncated, leaving room for the terminator.
  vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  AddErrorEntry(ErrorEntry(code, Json::Value(text)));
}

void RequestResults::AddErrorByInitFailure(int code, const std::string& text, const Json::Value& hints) {
  Json::Value entry = ErrorEntry(code, Json::Value(text));
  entry["initFailure"] = Json::Value(Json::objectValue);
  // The hints become the entry's address source, so a later error for the same ip and port
  // replaces this one.
  entry["initFailure"]["deviceHints"] = hints;
  AddErrorEntry(std::move(entry));
}

void RequestResults::AddDevAttrLoadError(const Json::Value& record, const std::string& text,
                                         const Json::Value& hints) {
  Json::Value entry = ErrorEntry(ZELE_ATTRIBUTE_LOAD_FAILED, Json::Value(text));
  Json::Value& failure = entry["initFailure"] = Json::Value(Json::objectValue);
  failure["deviceHints"] = hints;
  // Copied only when the record holds arrays; otherwise empty arrays keep the entry's shape.
  failure["attributeLoadFailures"] = record.isObject() && record["attributeLoadFailures"].isArray()
                                         ? record["attributeLoadFailures"]
                                         : Json::Value(Json::arrayValue);
  failure["attributeLoadSuccesses"] = record.isObject() && record["attributeLoadSuccesses"].isArray()
                                          ? record["attributeLoadSuccesses"]
                                          : Json::Value(Json::arrayValue);
  AddErrorEntry(std::move(entry));
}

void RequestResults::AddErrorWithDeviceDescription(int code, const std::string& text,
                                                   const boost::shared_ptr<Connection>& device) {
  Json::Value entry = ErrorEntry(code, Json::Value(text));
  // An empty device yields an entry with a null description.
  if (device) {
    entry["device"] = CreateDeviceJson(*device, false);
  }
  AddErrorEntry(std::move(entry));
}

void RequestResults::AddErrorWithDeviceJson(int code, const std::string& text, const Json::Value& device) {
  Json::Value entry = ErrorEntry(code, Json::Value(text));
  entry["device"] = device;
  AddErrorEntry(std::move(entry));
}

void RequestResults::AddSpecialAddress(const NetworkResponse& candidate, const std::string& kind) {
  // Built before locking to keep the locked section short; duplicates are appended as well.
  Json::Value record = CreateAddressRecord(candidate, kind);
  std::lock_guard<std::mutex> guard(lock);
  specialAddresses.append(std::move(record));
}

bool RequestResults::HasSpecialAddress(const NetworkAddress& address) {
  std::lock_guard<std::mutex> guard(lock);
  // Compares by presentation text and port, the form records are stored in.
  return LockedHasSpecialAddress(DeviceUtilities::ConvertIPToPresentation(address.ip), address.port);
}

// Caller must hold the lock.
bool RequestResults::LockedHasSpecialAddress(const std::string& ip, int port) const {
  for (const Json::Value& record : specialAddresses) {
    if (record["ip"].asString() == ip && record["port"].asInt() == port) {
      return true;
    }
  }
  return false;
}

bool RequestResults::AddSpecialAddressIfNew(const NetworkResponse& candidate, const std::string& kind) {
  Json::Value record = CreateAddressRecord(candidate, kind);
  std::lock_guard<std::mutex> guard(lock);
  // The kind is ignored here: an address first recorded as specific_ip is not added again as
  // auto_ip.
  if (LockedHasSpecialAddress(record["ip"].asString(), candidate.port)) {
    return false;
  }
  specialAddresses.append(std::move(record));
  return true;
}

void RequestResults::AddNetworkState(const std::vector<NetworkResponse>& candidates) {
  for (const NetworkResponse& candidate : candidates) {
    // Each candidate is appended as auto_ip without checking for duplicates.
    AddSpecialAddress(candidate, AUTO_IP);
  }
}

void RequestResults::AddNetworkInterfaces(const std::vector<NetworkInterface>& interfaces) {
  Json::Value attempt(Json::arrayValue);
  for (const NetworkInterface& networkInterface : interfaces) {
    Json::Value record(Json::objectValue);
    record["broadcastIP"] = networkInterface.broadcastIP;
    record["name"] = networkInterface.name;
    attempt.append(std::move(record));
  }
  std::lock_guard<std::mutex> guard(lock);
  // One inner array per call, so networkInterfaces holds one list per broadcast attempt.
  networkInterfaces.append(std::move(attempt));
}

Json::Value RequestResults::GetErrors() {
  std::lock_guard<std::mutex> guard(lock);
  // Returns a copy, taken under the lock.
  return errors;
}

Json::Value RequestResults::GetSpecialAddresses() {
  std::lock_guard<std::mutex> guard(lock);
  return specialAddresses;
}

// The snapshot is taken under the lock and serialised after releasing it. "specificIPs" holds
// special addresses of every kind, and returned devices include their user handles.
std::string RequestResults::GetInfoString() {
  Json::Value root(Json::objectValue);
  {
    std::lock_guard<std::mutex> guard(lock);
    root["exceptions"] = errors;
    root["specificIPs"] = specialAddresses;
    root["networkInterfaces"] = networkInterfaces;
    Json::Value& returned = root["returnedDevices"] = Json::Value(Json::arrayValue);
    for (const auto& connection : connections) {
      returned.append(CreateDeviceJson(*connection, true));
    }
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "\t";
  return Json::writeString(builder, root);
}

Json::Value RequestResults::CreateDeviceJson(const DeviceSummary& summary) {
  Json::Value device(Json::objectValue);
  device["deviceType"] = summary.deviceType;
  device["zelConnectionType"] = summary.connectionType;
  device["serialNumber"] = summary.serialNumber;
  device["name"] = summary.name;
  device["firmware"] = TypeConverter::MakeFirmwareString(summary.firmware);
  device["usableMaxPacketBytes"] = summary.usableMaxPacketBytes;
  device["ip"] = summary.ip;
  device["port"] = summary.port;
  return device;
}

// ip and port are set only for network connections, and userHandle only when asked for.
Json::Value RequestResults::CreateDeviceJson(const Connection& connection, bool withUserHandle) {
  const DevAttributes& attributes = connection.GetDevAttributes();
  DeviceSummary summary;
  summary.deviceType = attributes.GetDeviceType();
  summary.connectionType = connection.GetAPIConnectionType();
  summary.serialNumber = attributes.GetSerialNumber();
  summary.name = attributes.GetName();
  summary.firmware = attributes.GetFirmwareVersion();
  summary.usableMaxPacketBytes = attributes.GetUserMaxNumBytes();
  if (DeviceUtilities::ConnectionTypeIsNetwork(connection.GetConnectionType())) {
    summary.ip = connection.GetUserFriendlyIdentifier();
    summary.port = connection.GetPort();
  }
  Json::Value device = CreateDeviceJson(summary);
  if (withUserHandle) {
    device["userHandle"] = connection.GetUserHandle();
  }
  return device;
}

Json::Value RequestResults::CreateDeviceHintsJson(const NetworkResponse& candidate, ZEL_Protocol initProtocol) {
  Json::Value hints(Json::objectValue);
  // The ip is a dotted text, which makes these hints count as an address source in SameDevice.
  hints["ip"] = DeviceUtilities::ConvertIPToPresentation(candidate.ip);
  hints["port"] = candidate.port;
  hints["knownDeviceType"] = candidate.deviceType;
  hints["initProtocol"] = DeviceUtilities::GetHumanString(initProtocol);
  hints["discovered"] = candidate.answered;
  return hints;
}

Json::Value RequestResults::CreateUSBDeviceHintsJson(ZEL_DeviceType knownType) {
  Json::Value hints(Json::objectValue);
  // Integer zeros, so AddressSource callers never merge USB errors by address.
  hints["ip"] = 0;
  hints["port"] = 0;
  hints["knownDeviceType"] = knownType;
  hints["initProtocol"] = "USB";
  return hints;
}

Json::Value RequestResults::CreateAddressRecord(const NetworkResponse& candidate, const std::string& kind) {
  Json::Value record(Json::objectValue);
  record["ip"] = DeviceUtilities::ConvertIPToPresentation(candidate.ip);
  record["port"] = candidate.port;
  record["type"] = kind;
  // errorDaysSinceSuccess appears only when failure days exist, one text per day in the set's
  // order.
  if (!candidate.failureDays.empty()) {
    Json::Value& days = record["errorDaysSinceSuccess"] = Json::Value(Json::arrayValue);
    for (const auto& day : candidate.failureDays) {
      days.append(DateText::ToText(day));
    }
  }
  return record;
}

std::string RequestResults::CreateDeviceClaimedExplanation(const std::string& processName, int pid,
                                                           ZEL_DeviceType type, int serialNumber,
                                                           const std::string& name) {
  // For example: "process 'x' (pid 42) has claimed USB connection to <type> with serial# 7 named
  // y".
  return "process '" + processName + "'" + " (pid " + std::to_string(pid) + ")" +
         " has claimed USB connection to " + DeviceUtilities::GetHumanString(type) + " with serial# " +
         std::to_string(serialNumber) + " named " + name;
}
