/*
 * Reads, checks, compares and writes the file of remembered device addresses as JSON. Loading runs
 * ReadFile, which turns the raw text into a root value through ParseText, and then ParseState or
 * ParseEntries, which turn that root into NetworkResponse entries. Saving runs JsonifyState and
 * ToText to build the text, and OutputToFile writes it. AsWritten, SameContent and GetStamp let a
 * caller compare a list in memory with what the file would hold, and tell whether the file on disk
 * has changed. Errors leave as a Failure carrying a code and a message, or as a plain int code
 * when the whole read must fail.
 */
#include "os_indep/discovery/AutoIPsFile.h"

#include <json/reader.h>
#include <json/writer.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/discovery/DateText.h"
#include "os_indep/discovery/DiscoveryPacket.h"
#include "os_indep/discovery/RequestResults.h"

const char* const AutoIPsFile::ROOT_KEY = "autoIPs";
const char* const AutoIPsFile::OPEN_FAILURE_MESSAGE = "File open failure";

namespace {

// Serializes on a single line with no indentation, so a quoted root or entry stays short in an
// error message.
std::string CompactText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// `format` must hold exactly one %s. snprintf always terminates the buffer, so a long JSON dump is
// cut at MAX_ERROR_MESSAGE_LENGTH characters instead of overflowing.
std::string Format(const char* format, const std::string& text) {
  // The texts quoted into messages are cut, as every formatted error is.
  char message[RequestResults::MAX_ERROR_MESSAGE_LENGTH + 1];
  snprintf(message, sizeof(message), format, text.c_str());
  return message;
}

}  // namespace

// A parse that returns false and an exception thrown by jsoncpp end the same way: a
// ZELE_AUTO_IPS_FILE_INVALID Failure carrying the parser's text.
Json::Value AutoIPsFile::ParseText(const std::string& text) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // Anything after the single top-level value, such as a second object, makes the text invalid.
  builder["failIfExtra"] = true;
  Json::Value root;
  std::string messages;
  try {
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (reader->parse(text.data(), text.data() + text.size(), &root, &messages)) {
      return root;
    }
  } catch (const Json::Exception& failure) {
    messages = failure.what();
  }
  throw Failure{ZELE_AUTO_IPS_FILE_INVALID, messages};
}

Json::Value AutoIPsFile::ReadFile(const std::string& path, bool* missing) {
  *missing = false;
  struct stat status;
  // Only ENOENT counts as missing. Any other stat failure goes on to the open below, which reports
  // it as an open failure.
  if (stat(path.c_str(), &status) != 0 && errno == ENOENT) {
    *missing = true;
    return Json::Value(Json::nullValue);
  }
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file.is_open()) {
    throw Failure{ZELE_AUTO_IPS_FILE_NOT_FOUND, OPEN_FAILURE_MESSAGE};
  }
  std::stringstream content;
  content << file.rdbuf();
  if (file.bad()) {
    // A directory, or a read error.
    throw Failure{ZELE_AUTO_IPS_FILE_NOT_FOUND, OPEN_FAILURE_MESSAGE};
  }
  std::string text = content.str();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    // An empty file (made by hand, or by an interrupted first save) holds nothing yet.
    *missing = true;
    return Json::Value(Json::nullValue);
  }
  return ParseText(text);
}

// Wraps ParseEntries and turns each skipped entry into a network-state error on `results`. A null
// `results` drops them, but failures thrown by ParseEntries still propagate.
std::vector<NetworkResponse> AutoIPsFile::ParseState(const Json::Value& root, RequestResults* results) {
  std::vector<SkippedEntry> skipped;
  std::vector<NetworkResponse> entries = ParseEntries(root, &skipped);
  if (results != nullptr) {
    for (const SkippedEntry& entry : skipped) {
      results->AddNetworkStateError(entry.code, entry.message);
    }
  }
  return entries;
}

std::vector<NetworkResponse> AutoIPsFile::ParseEntries(const Json::Value& root,
                                                       std::vector<SkippedEntry>* skipped) {
  // A root that is not an object, or has no "autoIPs" key, ends up here as null. The const
  // operator[] gives a null value for a missing key.
  const Json::Value* list = root.isObject() ? &root[ROOT_KEY] : nullptr;
  if (list == nullptr || list->isNull()) {
    throw Failure{ZELE_AUTO_IPS_FILE_INVALID,
                  Format("root[\"autoIPs\"] was null. root was: %s", CompactText(root))};
  }
  if (!list->isArray()) {
    throw Failure{ZELE_AUTO_IPS_FILE_INVALID,
                  Format("root[\"autoIPs\"] was not an array. root was: %s", CompactText(root))};
  }
  std::vector<NetworkResponse> entries;
  for (const Json::Value& item : *list) {
    // Checking "port" with isInt before asInt keeps asInt from throwing on a string or object
    // port. Such entries are skipped, not fatal.
    if (!item.isObject() || !item.isMember("ip") || !item.isMember("port") || !item.isMember("deviceType") ||
        !item["port"].isInt()) {
      skipped->push_back(SkippedEntry{
          ZELE_AUTO_IPS_FILE_INVALID,
          Format("json IP did not have an expected param (ip or port or deviceType): %s", CompactText(item))});
      continue;
    }
    int port = item["port"].asInt();
    // Only the two discovery source ports are accepted. A port of 503, for example, is skipped
    // with its number in the message.
    if (port != DiscoveryPacket::WIFI_PORT && port != DiscoveryPacket::ETHERNET_PORT) {
      skipped->push_back(
          SkippedEntry{ZELE_AUTO_IPS_FILE_INVALID, "Invalid / unrecognized port: " + std::to_string(port)});
      continue;
    }
    const Json::Value& type = item["deviceType"];
    if (!type.isInt() || !DeviceUtilities::IsValidDeviceType(type.asInt())) {
      // Unlike the skips above, a bad device type or address aborts the whole read with a plain
      // int code.
      throw static_cast<int>(ZELE_INVALID_DEVICE_TYPE);
    }
    const Json::Value& ip = item["ip"];
    // A string with an embedded NUL character is rejected before it is checked as an address.
    if (!ip.isString() || ip.asString().find('\0') != std::string::npos ||
        !DeviceUtilities::IsValidIP(ip.asString())) {
      throw static_cast<int>(ZELE_INVALID_IDENTIFIER);
    }
    NetworkResponse entry;
    entry.ip = DeviceUtilities::ConvertPresentationToIP(ip.asString());
    entry.port = port;
    entry.deviceType = type.asInt();
    // A missing "errorDaysSinceSuccess" reads as null, not as an array, so the entry keeps no
    // failure days.
    const Json::Value& days = item["errorDaysSinceSuccess"];
    if (days.isArray()) {
      for (const Json::Value& dayText : days) {
        boost::gregorian::date day;
        // A day that does not read as a date is dropped: it can only make
        // the entry live longer than it should, never break the search.
        if (dayText.isString() && DateText::FromText(dayText.asString(), &day)) {
          entry.failureDays.insert(day);
        }
      }
    }
    if (item["lastKnownDevice"].isObject()) {
      entry.extra = LastKnownDevice(item["lastKnownDevice"]);
    }
    entries.push_back(entry);
  }
  return entries;
}

bool AutoIPsFile::GetStamp(const std::string& path, Stamp* stamp) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    return false;
  }
  stamp->device = static_cast<unsigned long long>(status.st_dev);
  stamp->inode = static_cast<unsigned long long>(status.st_ino);
  stamp->size = static_cast<long long>(status.st_size);
  // The modification time is folded into nanoseconds. For example, 10 s and 5 ns give 10000000005.
  // Two stamps match only if device, inode, size and this value are all equal.
  stamp->modifiedNs = static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
  return true;
}

// Copies only what JsonifyState writes. `answered` stays false and `extra` keeps only the
// LastKnownDevice keys, so the copy matches a read-back of the saved file.
std::vector<NetworkResponse> AutoIPsFile::AsWritten(const std::vector<NetworkResponse>& entries) {
  std::vector<NetworkResponse> written;
  written.reserve(entries.size());
  for (const NetworkResponse& entry : entries) {
    NetworkResponse copy;
    copy.ip = entry.ip;
    copy.port = entry.port;
    copy.deviceType = entry.deviceType;
    copy.failureDays = entry.failureDays;
    if (entry.extra.isObject()) {
      copy.extra = LastKnownDevice(entry.extra);
    }
    written.push_back(std::move(copy));
  }
  return written;
}

// Compares index by index, so the same entries in another order count as different. `answered` is
// ignored.
bool AutoIPsFile::SameContent(const std::vector<NetworkResponse>& first,
                              const std::vector<NetworkResponse>& second) {
  if (first.size() != second.size()) {
    return false;
  }
  for (size_t i = 0; i < first.size(); ++i) {
    const NetworkResponse& a = first[i];
    const NetworkResponse& b = second[i];
    if (a.ip != b.ip || a.port != b.port || a.deviceType != b.deviceType || a.failureDays != b.failureDays ||
        a.extra != b.extra) {
      return false;
    }
  }
  return true;
}

Json::Value AutoIPsFile::LastKnownDevice(const Json::Value& description) {
  Json::Value device(Json::objectValue);
  // Keys missing from the description stay absent rather than being written as null.
  for (const char* key : {"zelConnectionType", "serialNumber", "name", "firmware", "usableMaxPacketBytes"}) {
    if (description.isMember(key)) {
      device[key] = description[key];
    }
  }
  return device;
}

Json::Value AutoIPsFile::JsonifyState(const std::vector<NetworkResponse>& entries) {
  Json::Value root(Json::objectValue);
  Json::Value& list = root[ROOT_KEY] = Json::Value(Json::arrayValue);
  for (const NetworkResponse& entry : entries) {
    Json::Value item(Json::objectValue);
    item["ip"] = DeviceUtilities::ConvertIPToPresentation(entry.ip);
    item["port"] = entry.port;
    item["deviceType"] = entry.deviceType;
    // The days array is always written, even when it is empty. The set keeps the dates sorted and
    // free of duplicates.
    Json::Value& days = item["errorDaysSinceSuccess"] = Json::Value(Json::arrayValue);
    for (const auto& day : entry.failureDays) {
      days.append(DateText::ToText(day));
    }
    if (entry.extra.isObject()) {
      item["lastKnownDevice"] = LastKnownDevice(entry.extra);
    }
    list.append(item);
  }
  return root;
}

std::string AutoIPsFile::ToText(const std::vector<NetworkResponse>& entries) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "\t";
  // Tab indentation plus a trailing newline is the exact byte form that the file holds.
  return Json::writeString(builder, JsonifyState(entries)) + "\n";
}

void AutoIPsFile::OutputToFile(const std::string& path, const std::vector<NetworkResponse>& entries) {
  // The text is built before the file is opened with truncation, so the file lies empty only
  // during the write itself. ReadFile treats an empty file as missing.
  std::string text = ToText(entries);
  std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file.is_open()) {
    throw Failure{ZELE_AUTO_IPS_FILE_NOT_FOUND, OPEN_FAILURE_MESSAGE};
  }
  file << text;
  file.flush();
  // Checked after the flush, so a failed write of buffered data is also reported as
  // ZELE_AUTO_IPS_FILE_NOT_FOUND.
  if (!file.good()) {
    throw Failure{ZELE_AUTO_IPS_FILE_NOT_FOUND, OPEN_FAILURE_MESSAGE};
  }
}
