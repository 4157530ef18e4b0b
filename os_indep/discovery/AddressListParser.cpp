/*
 * Reads a text list of addresses and reports the outcome both as a return code and as a compact
 * JSON status. ParseFile picks the default path for an empty or "default" (any case) path and
 * reads the whole file. It hands the text to ParseText, which cleans each line and passes each
 * non-empty result to the caller's line parser to sort into valid and invalid entries. StatusText
 * writes the code, both lists, the path used and a message into one unindented JSON object.
 */
#include "os_indep/discovery/AddressListParser.h"

#include <json/value.h>
#include <json/writer.h>
#include <strings.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "include/ZelmarkDaq.h"

const char* const AddressListParser::MESSAGE_SUCCESS = "Success";
const char* const AddressListParser::MESSAGE_OPEN_FAILED = "Failed to open file";
const char* const AddressListParser::MESSAGE_SOME_INVALID = "Success, but there were invalid addresses";

std::string AddressListParser::CleanLine(const std::string& line) {
  std::string cleaned;
  cleaned.reserve(line.size());
  for (char c : line) {
    if (!isspace(static_cast<unsigned char>(c))) {
      cleaned.push_back(c);
    }
  }
  if (cleaned.size() < 3 || cleaned.compare(0, 2, "//") == 0) {
    return std::string();
  }
  return cleaned;
}

int AddressListParser::ParseText(const std::string& text, const LineParser& parseLine,
                                 std::vector<std::string>* ips, std::vector<std::string>* invalid) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::string cleaned = CleanLine(line);
    if (!cleaned.empty()) {
      parseLine(cleaned, ips, invalid);
    }
  }
  // Only the invalid list decides the code: any entry in it gives the parsing error even when
  // valid addresses were found. It is not cleared here, so entries already in it count too.
  return invalid->empty() ? 0 : ZELE_CONFIG_PARSING_ERROR;
}

std::string AddressListParser::StatusText(int code, const std::vector<std::string>& ips,
                                          const std::vector<std::string>& invalid, const std::string& filePath,
                                          const std::string& message) {
  Json::Value status(Json::objectValue);
  status["errorCode"] = code;
  status["IPs"] = Json::Value(Json::arrayValue);
  for (const std::string& ip : ips) {
    status["IPs"].append(ip);
  }
  status["invalidIPs"] = Json::Value(Json::arrayValue);
  for (const std::string& entry : invalid) {
    status["invalidIPs"].append(entry);
  }
  status["filePath"] = filePath;
  status["message"] = message;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, status);
}

int AddressListParser::ParseFile(const std::string& path, const std::string& defaultPath,
                                 const LineParser& parseLine, std::string* pathUsed, std::vector<std::string>* ips,
                                 std::string* status) {
  const bool isDefault = path.empty() || strcasecmp(path.c_str(), "default") == 0;
  *pathUsed = isDefault ? defaultPath : path;
  ips->clear();
  std::vector<std::string> invalid;
  // In binary mode a Windows line end keeps its "\r", which CleanLine then removes as whitespace.
  std::ifstream file(*pathUsed, std::ios::in | std::ios::binary);
  if (!file.is_open()) {
    if (isDefault) {
      // The default list is optional: leave an empty one for the
      // administrator to fill (nothing happens if the directory is missing).
      std::ofstream created(*pathUsed, std::ios::out | std::ios::app);
    }
    *status = StatusText(ZELE_FILE_OPEN_FAILED, *ips, invalid, *pathUsed, MESSAGE_OPEN_FAILED);
    return ZELE_FILE_OPEN_FAILED;
  }
  std::stringstream content;
  content << file.rdbuf();
  int code = ParseText(content.str(), parseLine, ips, &invalid);
  *status = StatusText(code, *ips, invalid, *pathUsed, code == 0 ? MESSAGE_SUCCESS : MESSAGE_SOME_INVALID);
  return code;
}
