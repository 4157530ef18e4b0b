/*
 * Parses deep-search range lines into lists of addresses. ParseLine expands one "a.b.c.low-high"
 * line into addresses, and ParseText and ParseFile feed every line of a text or file through it
 * via AddressListParser. Lines with a bad shape are listed whole as invalid. Addresses outside
 * 0-255 are listed one by one, up to MAX_INVALID_PER_LINE per line.
 */
#include "os_indep/discovery/DeepSearchIPsParser.h"

#include "os_indep/command/TypeConverter.h"
#include "os_indep/discovery/AddressListParser.h"
#include "posix/NixPlatform.h"

namespace {

// Splits on `separator`, dropping empty pieces (so repeated separators collapse).
std::vector<std::string> SplitCollapsing(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    if (c == separator) {
      if (!piece.empty()) {
        pieces.push_back(piece);
      }
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) {
    pieces.push_back(piece);
  }
  return pieces;
}

}  // namespace

void DeepSearchIPsParser::ParseLine(const std::string& line, std::vector<std::string>* ips,
                                    std::vector<std::string>* invalid) {
  // Drops a trailing "//" comment. With no "//", find gives npos and the whole line is kept.
  std::string address = line.substr(0, line.find("//"));
  std::vector<std::string> parts = SplitCollapsing(address, '.');
  // Needs exactly four dot-separated parts, with the last splitting into exactly two numbers.
  // Because splitting collapses empty pieces, "1..2.3.4-5" still has four parts.
  std::vector<std::string> range = parts.size() == 4 ? SplitCollapsing(parts[3], '-') : std::vector<std::string>();
  int numbers[3] = {0, 0, 0};
  int low = 0;
  int high = 0;
  bool shaped = range.size() == 2 && TypeConverter::StringToInt(range[0].c_str(), &low) &&
                TypeConverter::StringToInt(range[1].c_str(), &high);
  for (int i = 0; shaped && i < 3; ++i) {
    shaped = TypeConverter::StringToInt(parts[i].c_str(), &numbers[i]);
  }
  if (!shaped) {
    invalid->push_back(line);
    return;
  }
  const std::string prefix =
      std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]) + ".";
  bool prefixValid = true;
  for (int number : numbers) {
    prefixValid = prefixValid && number >= 0 && number <= 255;
  }
  int listedInvalid = 0;
  auto listInvalid = [&](long long n) {
    invalid->push_back(prefix + std::to_string(n));
    ++listedInvalid;
  };
  // Counted in 64 bits (high may be INT_MAX); the parts of the range outside
  // 0-255 are listed only up to the bound.
  for (long long n = low; n <= high && n < 0 && listedInvalid < MAX_INVALID_PER_LINE; ++n) {
    listInvalid(n);
  }
  for (long long n = low < 0 ? 0 : low; n <= high && n <= 255; ++n) {
    if (prefixValid) {
      ips->push_back(prefix + std::to_string(n));
    } else if (listedInvalid < MAX_INVALID_PER_LINE) {
      listInvalid(n);
    }
  }
  // Starts at 256 or at low, whichever is larger. It shares the per-line cap with the two loops
  // above.
  for (long long n = low < 256 ? 256 : low; n <= high && listedInvalid < MAX_INVALID_PER_LINE; ++n) {
    listInvalid(n);
  }
}

int DeepSearchIPsParser::ParseText(const std::string& text, std::vector<std::string>* ips,
                                   std::vector<std::string>* invalid) {
  return AddressListParser::ParseText(text, &DeepSearchIPsParser::ParseLine, ips, invalid);
}

int DeepSearchIPsParser::ParseFile(const std::string& path, std::string* pathUsed, std::vector<std::string>* ips,
                                   std::string* status) {
  return AddressListParser::ParseFile(path, NixPlatform::DEEP_SEARCH_IPS_FILE_NAME,
                                      &DeepSearchIPsParser::ParseLine, pathUsed, ips, status);
}
