/*
 * Turns a colon-separated device spec, a model name followed by an optional bare IPv4 address and
 * then key or key=value options, into a SimDeviceConfig, throwing std::invalid_argument at the
 * first part it cannot accept. Parse splits on ':', checks the model through SimModel::ByName,
 * then dispatches each remaining part by key and by whether it has a value. Numbers pass through
 * ToInt or ToFloat, which require the whole text to parse and, for integers, to lie in an
 * inclusive range. Stream fault keys and exception rules go to helpers that fill the config's
 * FaultPlan. A repeated key overwrites the earlier value, except exception rules, which
 * accumulate.
 */
#include "zelsim/SimDeviceSpecParser.h"

#include <arpa/inet.h>

#include <sstream>
#include <stdexcept>
#include <vector>

namespace zelsim {

namespace {
// std::getline drops a trailing empty field, so one is added back when the text ends in the
// separator: "a/" gives {"a", ""}, and the empty field is then refused by ToInt. Empty text gives
// an empty vector, and "a//b" gives {"a", "", "b"}.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep))
    parts.push_back(part);
  if (!text.empty() && text.back() == sep)
    parts.push_back("");
  return parts;
}

// Base 0 lets stoll accept hex ("0x10") and leading-zero octal. Both of its exceptions fold into
// the same error as trailing junk: "12ab" stops after 2 of 4 characters and is refused, and so is
// "". The range [lo, hi] is inclusive.
long long ToInt(const std::string& key, const std::string& value, long long lo, long long hi) {
  std::size_t used = 0;
  long long v = 0;
  try {
    v = std::stoll(value, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != value.size() || v < lo || v > hi) {
    throw std::invalid_argument("bad value '" + value + "' for " + key);
  }
  return v;
}

// Uses the same whole-text rule as ToInt but has no range check, so any complete form stof
// accepts, such as "1e3", passes.
float ToFloat(const std::string& key, const std::string& value) {
  std::size_t used = 0;
  float v = 0;
  try {
    v = std::stof(value, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != value.size())
    throw std::invalid_argument("bad value '" + value + "' for " + key);
  return v;
}

// inet_pton returns 1 only for a dotted-quad IPv4 text, so host names and IPv6 text do not count
// as an address.
bool IsIPv4(const std::string& text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// Upper bound for every command or frame count option. The lower bound of -1 or 0 is chosen at
// each call.
constexpr long long kMaxCount = 1000000000;

// FIRST[-LAST]/CODE[/DEVERR[/COUNT]]
FaultPlan::ExceptionRule ParseExceptionRule(const std::string& value) {
  // Worked example: "100-110/2/1234/5" gives addresses 100..110, Modbus code 2, device error 1234
  // and 5 commands. With "100/2", lastAddress equals firstAddress and the last two fields keep the
  // ExceptionRule defaults.
  const std::vector<std::string> parts = Split(value, '/');
  if (parts.size() < 2 || parts.size() > 4)
    throw std::invalid_argument("bad exception rule '" + value + "'");
  FaultPlan::ExceptionRule rule;
  const std::vector<std::string> range = Split(parts[0], '-');
  // An empty first field gives an empty range. "100-" gives {"100", ""} and "-5" gives {"", "5"},
  // and ToInt refuses the empty text in both.
  if (range.empty() || range.size() > 2)
    throw std::invalid_argument("bad address range '" + parts[0] + "'");
  rule.firstAddress = static_cast<uint16_t>(ToInt("exception address", range[0], 0, 65535));
  rule.lastAddress = range.size() == 2 ? static_cast<uint16_t>(ToInt("exception address", range[1], 0, 65535))
                                       : rule.firstAddress;
  // Only Modbus exception codes 1..15 are accepted.
  rule.modbusCode = static_cast<uint8_t>(ToInt("exception code", parts[1], 1, 15));
  if (parts.size() > 2)
    rule.deviceErrorCode = static_cast<uint16_t>(ToInt("device error", parts[2], 0, 65535));
  if (parts.size() > 3)
    rule.commands = static_cast<int>(ToInt("exception count", parts[3], -1, kMaxCount));
  return rule;
}

// Bound for packet indices, and for the scan numbers stream_recovery uses, at 2^40.
constexpr long long kMaxPacketIndex = 1LL << 40;

// stream_drop=K stream_delay=K/MS stream_swap=K stream_bad_header=K[/protocol|function|length|type]
// stream_error=K[/STATUS] stream_silent_from=K stream_reset=K stream_recovery=SCAN/SKIPPED
void ParseStreamFault(const std::string& key, const std::string& value, FaultPlan& f) {
  // The first field is always K, from 0 to 2^40. A second field is required for stream_delay and
  // stream_recovery, refused for drop, swap, silent_from and reset, and optional for bad_header
  // and error. A key given the wrong field count falls through to the unknown-option error. For
  // example, "stream_delay=5/200" delays packet 5 by 200 ms.
  const std::vector<std::string> t = Split(value, '/');
  if (t.empty() || t.size() > 2)
    throw std::invalid_argument("bad " + key + " '" + value + "'");
  const int64_t k = ToInt(key, t[0], 0, kMaxPacketIndex);
  const bool second = t.size() == 2;
  if (key == "stream_drop" && !second) {
    f.streamDropPacket = k;
  } else if (key == "stream_delay" && second) {
    f.streamDelayPacket = k;
    f.streamDelayMs = static_cast<int>(ToInt(key, t[1], 1, 3600000));
  } else if (key == "stream_swap" && !second) {
    f.streamSwapPacket = k;
  } else if (key == "stream_bad_header") {
    f.streamBadHeaderPacket = k;
    // Without a second field, a bad header corrupts the protocol ID.
    const std::string kind = second ? t[1] : "protocol";
    if (kind == "protocol")
      f.streamBadHeader = FaultPlan::StreamHeaderFault::kProtocolId;
    else if (kind == "function")
      f.streamBadHeader = FaultPlan::StreamHeaderFault::kFunction;
    else if (kind == "length")
      f.streamBadHeader = FaultPlan::StreamHeaderFault::kLength;
    else if (kind == "type")
      f.streamBadHeader = FaultPlan::StreamHeaderFault::kStreamType;
    else
      throw std::invalid_argument("bad stream_bad_header kind '" + kind + "' (protocol, function, length, type)");
  } else if (key == "stream_error") {
    f.streamErrorPacket = k;
    // Without a status, streamErrorStatus keeps the FaultPlan default.
    if (second)
      f.streamErrorStatus = static_cast<uint16_t>(ToInt(key, t[1], 1, 65535));
  } else if (key == "stream_silent_from" && !second) {
    f.streamSilentFromPacket = k;
  } else if (key == "stream_reset" && !second) {
    f.streamResetAtPacket = k;
  } else if (key == "stream_recovery" && second) {
    // For stream_recovery, K is a scan number, and the second field is a skipped-scan count of at
    // least 1.
    f.streamRecoveryAtScan = k;
    f.streamRecoverySkippedScans = ToInt(key, t[1], 1, kMaxPacketIndex);
  } else {
    throw std::invalid_argument("unknown stream option '" + key + "=" + value + "'");
  }
}
}  // namespace

// A bare IPv4 is taken as the address only in the first position after the model. Anywhere else it
// reaches the unknown-option error. c.model keeps the spec's spelling even though ByName matches
// case-insensitively.
SimDeviceConfig SimDeviceSpecParser::Parse(const std::string& spec) {
  const std::vector<std::string> parts = Split(spec, ':');
  if (parts.empty() || parts[0].empty())
    throw std::invalid_argument("device spec '" + spec + "' has no model");
  SimDeviceConfig c;
  c.model = parts[0];
  if (SimModel::ByName(c.model).usbOnly)  // throws for an unknown model
    throw std::invalid_argument("model '" + c.model + "' is simulated on the USB face only");
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const std::size_t eq = part.find('=');
    const std::string key = part.substr(0, eq);
    // hasValue separates a bare "silent" from "silent=". The latter has an empty value, which
    // ToInt refuses.
    const std::string value = eq == std::string::npos ? "" : part.substr(eq + 1);
    const bool hasValue = eq != std::string::npos;
    FaultPlan& f = c.faults;
    if (i == 1 && !hasValue && IsIPv4(part)) {
      c.address = part;
    } else if (key == "serial" && hasValue) {
      // The serial number must be 1..0xFFFFFFFF, so 0 is refused.
      c.serial = static_cast<uint32_t>(ToInt(key, value, 1, 0xFFFFFFFFLL));
    } else if (key == "name" && hasValue) {
      // Limiting the name to 49 characters leaves the last byte of the 50-byte name register as
      // NUL.
      if (value.size() > 49)
        throw std::invalid_argument("name longer than 49 characters");
      c.name = value;
    } else if (key == "firmware" && hasValue) {
      c.firmware = ToFloat(key, value);
    } else if (key == "wifi" && !hasValue) {
      c.medium = SimMedium::kWifi;
    } else if (key == "ethernet" && !hasValue) {
      c.medium = SimMedium::kEthernet;
    } else if (key == "tcp_port" && hasValue) {
      c.tcpPort = static_cast<int>(ToInt(key, value, 0, 65535));
    } else if (key == "udp_port" && hasValue) {
      c.udpPort = static_cast<int>(ToInt(key, value, 0, 65535));
    } else if (key == "stream_port" && hasValue) {
      c.streamPort = static_cast<int>(ToInt(key, value, 0, 65535));
    } else if (key == "stream_cr_bad_count" && hasValue) {
      f.streamCrBadCountFrames = static_cast<int>(ToInt(key, value, -1, kMaxCount));
    } else if (key.rfind("stream_", 0) == 0 && hasValue) {
      ParseStreamFault(key, value, f);
    } else if (key == "max_packet" && hasValue) {
      c.maxPacketBytes = static_cast<int>(ToInt(key, value, 12, 65535));
    } else if (key == "delay_ms" && hasValue) {
      // delay_ms alone delays every command by setting delayedCommands to -1, but only if no count
      // is set. "delay_count=3:delay_ms=100" keeps 3, while "delay_count=0:delay_ms=100" ends at
      // -1.
      f.delayMs = static_cast<int>(ToInt(key, value, 0, 3600000));
      if (f.delayedCommands == 0)
        f.delayedCommands = -1;
    } else if (key == "delay_count" && hasValue) {
      f.delayedCommands = static_cast<int>(ToInt(key, value, -1, kMaxCount));
    } else if (key == "silent") {
      // A bare "silent" means -1, while a bare "stale_tid" means 1.
      f.silentCommands = hasValue ? static_cast<int>(ToInt(key, value, -1, kMaxCount)) : -1;
    } else if (key == "close_after" && hasValue) {
      f.closeAfterCommands = static_cast<int>(ToInt(key, value, 0, kMaxCount));
    } else if (key == "stale_tid") {
      f.staleTransactionIdCommands = hasValue ? static_cast<int>(ToInt(key, value, -1, kMaxCount)) : 1;
    } else if (key == "exception" && hasValue) {
      f.exceptionRules.push_back(ParseExceptionRule(value));
    } else if (key == "truncate" && hasValue) {
      // The form is truncate=BYTES[/COUNT], and a missing COUNT means -1. extra_bytes below uses
      // the same form with 1..1024 bytes.
      const std::vector<std::string> t = Split(value, '/');
      if (t.empty() || t.size() > 2)
        throw std::invalid_argument("bad truncate '" + value + "'");
      f.truncateToBytes = static_cast<int>(ToInt(key, t[0], 1, 65535));
      f.truncatedCommands = t.size() == 2 ? static_cast<int>(ToInt(key, t[1], -1, kMaxCount)) : -1;
    } else if (key == "extra_bytes" && hasValue) {
      const std::vector<std::string> t = Split(value, '/');
      if (t.empty() || t.size() > 2)
        throw std::invalid_argument("bad extra_bytes '" + value + "'");
      f.extraBytes = static_cast<int>(ToInt(key, t[0], 1, 1024));
      f.extraByteCommands = t.size() == 2 ? static_cast<int>(ToInt(key, t[1], -1, kMaxCount)) : -1;
    } else if (key == "blank_flash" && !hasValue) {
      c.flash.blank = true;
    } else if (key == "options" && hasValue) {
      c.flash.installedOptions = ToInt(key, value, 0, 0xFFFFFFFFLL);
    } else if (key == "away_at_ms" && hasValue) {
      // Both away times are capped at 86,400,000 ms.
      c.awayAtMs = static_cast<int>(ToInt(key, value, 0, 86400000));
    } else if (key == "away_for_ms" && hasValue) {
      c.awayForMs = static_cast<int>(ToInt(key, value, 0, 86400000));
    } else {
      throw std::invalid_argument("unknown device option '" + part + "' in '" + spec + "'");
    }
  }
  return c;
}

}  // namespace zelsim
