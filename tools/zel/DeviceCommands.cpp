// list and info: which devices there are, and what one of them is.
#include <cstdio>
#include <iostream>

#include "ZelmarkDaq.h"
#include "zel/Cli.h"
#include "zel/Commands.h"

namespace zelcli {

namespace {

// Implements the list and info commands. Each parses its options through the shared helpers, makes
// one or two library calls, and prints a table or labelled lines, or with --json the same facts as
// JSON. list fills four parallel arrays of kMaxListed entries from ZEL_ListAllS and reads only the
// first `found` of them. info opens a Device, reads its handle information and FIRMWARE_VERSION,
// and leaves closing to the Device destructor when the function returns or throws. An address of 0
// means no address in both commands: "-" in text, null in JSON.
constexpr int kMaxListed = 128;

Json::Value AddressJson(int ip) {
  return ip == 0 ? Json::Value(Json::nullValue) : Json::Value(IPText(ip));
}

}  // namespace

int RunList(const std::vector<std::string>& args) {
  const CommandSpec spec{"list", "[--type T] [--medium M] [--json]",
                         "Lists the devices this host reaches: USB, then the network (the specific-IPs list, "
                         "and the broadcast and remembered addresses unless ZEL_SCAN_INADDR_BROADCAST_ENABLED "
                         "is 0)."};
  po::options_description options("Options");
  AddDeviceOptions(options);
  options.add_options()("json", "print a JSON array instead of a table");
  std::optional<po::variables_map> values = ParseCommand(spec, args, options);
  if (!values) {
    return 0;
  }
  int found = 0;
  // Entry i of each array describes the same device; only the first `found` entries are filled, so
  // both loops below stop at found.
  int types[kMaxListed], media[kMaxListed], serials[kMaxListed], ips[kMaxListed];
  // Check throws before anything is printed, so a table or JSON array only ever shows a complete
  // listing.
  Check(
      ZEL_ListAllS(TypeOption(*values).c_str(), MediumOption(*values).c_str(), &found, types, media, serials, ips),
      "listing");
  if (values->count("json") != 0) {
    Json::Value devices(Json::arrayValue);
    for (int i = 0; i < found; ++i) {
      Json::Value device;
      device["type"] = DeviceTypeName(types[i]);
      device["typeCode"] = types[i];
      device["medium"] = MediumName(media[i]);
      device["mediumCode"] = media[i];
      device["serial"] = serials[i];
      device["address"] = AddressJson(ips[i]);
      devices.append(device);
    }
    std::cout << JsonText(devices) << std::endl;
    return 0;
  }
  // This sentence is printed only in table mode; with --json an empty listing has already been
  // printed as an empty array.
  if (found == 0) {
    std::cout << "No devices found." << std::endl;
    return 0;
  }
  std::printf("%-12s %-9s %-11s %s\n", "TYPE", "MEDIUM", "SERIAL", "ADDRESS");
  for (int i = 0; i < found; ++i) {
    // The widths match the header row so the columns line up. The temporary from IPText lives
    // until the end of the full expression, so its c_str stays valid for the printf.
    std::printf("%-12s %-9s %-11d %s\n", DeviceTypeName(types[i]).c_str(), MediumName(media[i]).c_str(),
                serials[i], ips[i] == 0 ? "-" : IPText(ips[i]).c_str());
  }
  return 0;
}

int RunInfo(const std::vector<std::string>& args) {
  const CommandSpec spec{"info", "ID [--type T] [--medium M] [--json]",
                         "Opens the device ID (ANY, a serial number, an IP address or DEMO) and shows its "
                         "type, medium, serial number, address, firmware version and largest packet."};
  po::options_description options("Options");
  AddDeviceOptions(options);
  options.add_options()("json", "print a JSON object");
  std::optional<po::variables_map> values = ParseDeviceCommand(spec, args, options);
  if (!values) {
    return 0;
  }
  // The device stays open for both reads below. It is closed on every exit, including a
  // LibraryError thrown by Check.
  Device device(*values);
  int type = 0, medium = 0, serial = 0, ip = 0, port = 0, maxBytes = 0;
  Check(ZEL_GetHandleInfo(device.Handle(), &type, &medium, &serial, &ip, &port, &maxBytes), "handle information");
  double firmware = 0;
  // The firmware version is read as a number and shown with FLOAT32 precision, the same way in
  // text and JSON.
  Check(ZEL_eReadName(device.Handle(), "FIRMWARE_VERSION", &firmware), "reading FIRMWARE_VERSION");
  std::string firmwareText = ValueText(firmware, ZEL_FLOAT32);
  if (values->count("json") != 0) {
    Json::Value info;
    info["type"] = DeviceTypeName(type);
    info["typeCode"] = type;
    info["medium"] = MediumName(medium);
    info["mediumCode"] = medium;
    info["serial"] = serial;
    info["address"] = AddressJson(ip);
    info["port"] = port;
    info["firmware"] = ValueJson(firmware, ZEL_FLOAT32);
    info["maxPacketBytes"] = maxBytes;
    std::cout << JsonText(info) << std::endl;
    return 0;
  }
  // Text mode joins address and port as ip:port. Without an address the port is not shown at all.
  std::cout << "type:             " << DeviceTypeName(type) << "\n"
            << "medium:           " << MediumName(medium) << "\n"
            << "serial:           " << serial << "\n"
            << "address:          " << (ip == 0 ? std::string("-") : IPText(ip) + ":" + std::to_string(port))
            << "\n"
            << "firmware:         " << firmwareText << "\n"
            << "max packet bytes: " << maxBytes << std::endl;
  return 0;
}

}  // namespace zelcli
