/*
 * Tests RequestResults, which gathers what one discovery request found: JSON descriptions of
 * devices and of init hints, an ordered error list, the connections found, special addresses,
 * network state, and an indented JSON info string that merges them all. The connections are
 * in-memory subclasses whose device I/O does nothing, so every reported field comes from the
 * attributes the helpers set. An error entry tied to a device replaces an earlier entry for the
 * same device and keeps its position. GetConnectionRequestError folds a base code and the recorded
 * codes into one code. The last test has four threads adding at once and checks that no entry is
 * lost.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/reader.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/device/DeviceUtilities.h"
#include "os_indep/discovery/RequestResults.h"
#include "support/InMemoryConnection.h"

namespace {

// Writes are discarded and reads report zero bytes with result 0, so no test ever reaches a device
// and only the attributes set by the helpers matter.
class PlainConnection : public InMemoryConnection {
 public:
  using InMemoryConnection::InMemoryConnection;

 protected:
  void WriteBytesToDevice(const uint8_t*, int, int) override {}
  int ReadBytesFromDevice(uint8_t*, int, int* numRead, int) override {
    *numRead = 0;
    return 0;
  }
};

// The connection identifier is the IPv4 address from inet_addr cast to int, which is the value
// GetConnectionMatch is later queried with. Every attribute CreateDeviceJson reports is set, and
// userHandle defaults to 0.
boost::shared_ptr<Connection> MakeNetworkConnection(const char* ip, int port, int serial, int userHandle = 0) {
  auto connection =
      boost::make_shared<PlainConnection>(ZEL_CONNECTION_TYPE_ETHERNET, ZEL_PROTOCOL_TCP, port, 1,
                                          static_cast<int>(inet_addr(ip)), LowLevelHandle(), userHandle);
  DevAttributes& attributes = connection->GetMutableDevAttributes();
  attributes.SetDeviceType(ZEL_dtHERON);
  attributes.SetSerialNumber(serial);
  attributes.SetName("bench");
  // The float is expected back in the description as the string "1.0225".
  attributes.SetFirmwareVersion(1.0225f);
  attributes.SetUserMaxNumBytes(1040);
  return connection;
}

// The identifier goes in the same slot as a network address, and the port is 0.
boost::shared_ptr<Connection> MakeUSBConnection(int identifier, int serial) {
  auto connection = boost::make_shared<PlainConnection>(ZEL_CONNECTION_TYPE_USB, ZEL_PROTOCOL_USB, 0, 1,
                                                        identifier, LowLevelHandle(), 0);
  connection->GetMutableDevAttributes().SetDeviceType(ZEL_dtWREN);
  connection->GetMutableDevAttributes().SetSerialNumber(serial);
  return connection;
}

// Only address, port, device type and answered are set; answered comes out as the "discovered"
// flag of the hints.
NetworkResponse Candidate(const char* ip, int port, bool answered = false) {
  NetworkResponse candidate;
  candidate.ip = inet_addr(ip);
  candidate.port = port;
  candidate.deviceType = ZEL_dtHERON;
  candidate.answered = answered;
  return candidate;
}

TEST(RequestResultsTest, DeviceDescriptionsAndHints) {
  Json::Value device =
      RequestResults::CreateDeviceJson(*MakeNetworkConnection("10.0.0.5", 502, 470012345, 3), true);
  // The device type is written as its integer value. The user handle appears only when the second
  // argument of CreateDeviceJson is true.
  EXPECT_EQ(7, device["deviceType"].asInt());
  EXPECT_EQ(ZEL_ctETHERNET_TCP, device["zelConnectionType"].asInt());
  EXPECT_EQ(470012345, device["serialNumber"].asInt());
  EXPECT_EQ("bench", device["name"].asString());
  EXPECT_EQ("1.0225", device["firmware"].asString());
  EXPECT_EQ(1040, device["usableMaxPacketBytes"].asInt());
  EXPECT_EQ(3, device["userHandle"].asInt());
  EXPECT_EQ("10.0.0.5", device["ip"].asString());
  EXPECT_EQ(502, device["port"].asInt());
  // A USB description made with false has no userHandle, and its ip and port are the integer 0
  // rather than strings, so readers must check the type of "ip".
  Json::Value usb = RequestResults::CreateDeviceJson(*MakeUSBConnection(2, 99), false);
  EXPECT_FALSE(usb.isMember("userHandle"));
  EXPECT_TRUE(usb["ip"].isInt());
  EXPECT_EQ(0, usb["ip"].asInt());
  EXPECT_EQ(0, usb["port"].asInt());

  // The protocol argument is written as its name ("UDP"), and answered=true gives discovered=true;
  // USB hints carry "USB", an integer ip of 0, and no "discovered" member at all.
  Json::Value hints = RequestResults::CreateDeviceHintsJson(Candidate("10.0.0.6", 52362, true), ZEL_PROTOCOL_UDP);
  EXPECT_EQ("10.0.0.6", hints["ip"].asString());
  EXPECT_EQ(52362, hints["port"].asInt());
  EXPECT_EQ(7, hints["knownDeviceType"].asInt());
  EXPECT_EQ("UDP", hints["initProtocol"].asString());
  EXPECT_TRUE(hints["discovered"].asBool());
  Json::Value usbHints = RequestResults::CreateUSBDeviceHintsJson(ZEL_dtWREN);
  EXPECT_EQ("USB", usbHints["initProtocol"].asString());
  EXPECT_EQ(0, usbHints["ip"].asInt());
  EXPECT_FALSE(usbHints.isMember("discovered"));

  // The explanation names the process in quotes, its pid, the medium, the device type's human
  // string, the serial and the device name, in that order.
  EXPECT_EQ("process 'logger' (pid 42) has claimed USB connection to " +
                DeviceUtilities::GetHumanString(ZEL_dtWREN) + " with serial# 99 named lab",
            RequestResults::CreateDeviceClaimedExplanation("logger", 42, ZEL_dtWREN, 99, "lab"));
}

// Each step adds one entry; `entries` is the count afterwards and `code0`
// the code of the first entry (replacement keeps the position).
TEST(RequestResultsTest, ErrorEntriesReplaceThoseOfTheSameDevice) {
  RequestResults results;
  auto hintsOf = [](const char* ip, int port) {
    return RequestResults::CreateDeviceHintsJson(Candidate(ip, port), ZEL_PROTOCOL_TCP);
  };
  // Steps run in order against one results object, so each row's expected count depends on all the
  // rows before it.
  struct Step {
    const char* name;
    std::function<void()> add;
    int entries;
    int code0;
  } steps[] = {
      {"plain", [&] { results.AddError(1231); }, 1, 1231},
      {"plain again: no identity, appended", [&] { results.AddError(1231, "text %d", 5); }, 2, 1231},
      {"hints", [&] { results.AddErrorByInitFailure(1263, "init", hintsOf("10.0.0.5", 502)); }, 3, 1231},
      {"same address and port", [&] { results.AddErrorByInitFailure(1264, "again", hintsOf("10.0.0.5", 502)); }, 3,
       1231},
      {"other port", [&] { results.AddErrorByInitFailure(1264, "udp", hintsOf("10.0.0.5", 52362)); }, 4, 1231},
      {"device at that address",
       [&] { results.AddErrorWithDeviceDescription(1230, "held", MakeNetworkConnection("10.0.0.5", 502, 7)); }, 4,
       1231},
      {"same serial and medium elsewhere",
       [&] { results.AddErrorWithDeviceDescription(1298, "x", MakeNetworkConnection("10.0.0.9", 502, 7)); }, 4,
       1231},
      {"USB devices never share an address",
       [&] { results.AddErrorByInitFailure(1236, "a", RequestResults::CreateUSBDeviceHintsJson(4)); }, 5, 1231},
      {"second USB device",
       [&] { results.AddErrorByInitFailure(1236, "b", RequestResults::CreateUSBDeviceHintsJson(4)); }, 6, 1231},
  };
  // Identity as these rows show it: a plain error has none and is always appended; hints match on
  // address plus port; a device description at that address and port replaces the hints entry; a
  // device with the same serial and medium replaces it even at another address; USB hints carry no
  // address and never match.
  for (const Step& step : steps) {
    step.add();
    EXPECT_EQ(step.entries, results.GetNumErrors()) << step.name;
    EXPECT_EQ(step.code0, results.GetErrorCodes()[0]) << step.name;
  }
  // Final order: 0 is the bare 1231 with null message and device, 1 the formatted one, 2 the first
  // address's entry (1263, then 1264, 1230 and finally 1298, now describing the second address), 3
  // the other port, 4 and 5 the two USB entries.
  Json::Value errors = results.GetErrors();
  EXPECT_EQ("text 5", errors[1]["errorMessage"].asString());
  EXPECT_TRUE(errors[0]["errorMessage"].isNull());
  EXPECT_TRUE(errors[0]["device"].isNull());
  EXPECT_EQ(1298, errors[2]["errorCode"].asInt());  // the 10.0.0.5:502 entry, replaced twice
  EXPECT_EQ("10.0.0.9", errors[2]["device"]["ip"].asString());

  // A 3000-character message is cut to MAX_ERROR_MESSAGE_LENGTH; the new entry is the seventh, at
  // index 6.
  std::string longText(3000, 'x');
  results.AddError(1221, "%s", longText.c_str());
  EXPECT_EQ(RequestResults::MAX_ERROR_MESSAGE_LENGTH,
            static_cast<int>(results.GetErrors()[6]["errorMessage"].asString().size()));
}

// AddDevAttrLoadError records code 1298 whatever the record holds and puts the hints and the
// record's failure and success arrays under initFailure.
TEST(RequestResultsTest, AttributeLoadFailure) {
  RequestResults results;
  Json::Value record;
  Json::Value failure;
  failure["errorCode"] = 1263;
  failure["attributeAddress"] = 60028;
  failure["attributeCount"] = 5;
  record["attributeLoadFailures"].append(failure);
  Json::Value success;
  success["attributeAddress"] = 65000;
  success["attributeCount"] = 1;
  success["attributeValue"] = 7;
  record["attributeLoadSuccesses"].append(success);
  results.AddDevAttrLoadError(record, "no serial", RequestResults::CreateUSBDeviceHintsJson(7));
  Json::Value entry = results.GetErrors()[0];
  EXPECT_EQ(1298, entry["errorCode"].asInt());
  EXPECT_EQ("no serial", entry["errorMessage"].asString());
  EXPECT_EQ("USB", entry["initFailure"]["deviceHints"]["initProtocol"].asString());
  EXPECT_EQ(60028, entry["initFailure"]["attributeLoadFailures"][0]["attributeAddress"].asInt());
  EXPECT_EQ(7, entry["initFailure"]["attributeLoadSuccesses"][0]["attributeValue"].asInt());
  // A record that is not an object, with null hints, still yields an attributeLoadFailures array.
  results.AddDevAttrLoadError(Json::Value("not a record"), "bad", Json::Value());
  EXPECT_TRUE(results.GetErrors()[1]["initFailure"]["attributeLoadFailures"].isArray());
}

TEST(RequestResultsTest, ConnectionsAndInfoString) {
  RequestResults results;
  results.AddConnection(MakeNetworkConnection("10.0.0.5", 502, 1, 4));
  // Equality here ignores the user handle, so the first connection keeps handle 4.
  results.AddConnection(MakeNetworkConnection("10.0.0.5", 502, 1, 9));  // equal: ignored
  results.AddConnection(MakeUSBConnection(1, 2));
  EXPECT_EQ(2, results.GetNumConnections());
  EXPECT_EQ(4, results.GetConnection(0)->GetUserHandle());
  // An out-of-range index, above or below, throws an int rather than returning null.
  EXPECT_THROW(results.GetConnection(2), int);
  EXPECT_THROW(results.GetConnection(-1), int);
  // A network connection is found by its int address and the same shared pointer comes back.
  EXPECT_EQ(results.GetConnection(0), results.GetConnectionMatch(static_cast<int>(inet_addr("10.0.0.5"))));
  EXPECT_FALSE(results.GetConnectionMatch(1));  // the USB connection's identifier does not count

  NetworkResponse remembered = Candidate("10.0.0.7", 52362);
  remembered.failureDays.insert(boost::gregorian::date(2024, 3, 7));
  remembered.failureDays.insert(boost::gregorian::date(2024, 3, 9));
  // The specific address is listed first as "specific_ip" with no failure days; the remembered
  // network state follows as "auto_ip" with its failure days as ISO date strings.
  results.AddSpecialAddress(Candidate("10.0.0.6", 502), RequestResults::SPECIFIC_IP);
  results.AddNetworkState({remembered});
  // Address and port must both match: the same IP with port 502 is not special.
  EXPECT_TRUE(results.HasSpecialAddress(remembered.Address()));
  EXPECT_FALSE(results.HasSpecialAddress(NetworkAddress{remembered.ip, 502}));
  results.AddNetworkInterfaces({{"127.255.255.255", "lo"}});
  // The network-state error counts in GetNumErrors (2 in all), but GetRequestErrorCodes lists only
  // the code added by AddError.
  results.AddNetworkStateError(1317, "Error while getting auto IPs");
  results.AddError(1231);
  EXPECT_EQ(2, results.GetNumErrors());
  EXPECT_EQ(std::vector<int>({1231}), results.GetRequestErrorCodes());

  // The info string is tab-indented JSON; "exceptions" holds both errors and "returnedDevices"
  // both connections, with the user handle kept.
  std::string info = results.GetInfoString();
  EXPECT_NE(std::string::npos, info.find("\n\t\"exceptions\""));  // indented
  Json::Value root;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  ASSERT_TRUE(reader->parse(info.data(), info.data() + info.size(), &root, &errors));
  EXPECT_EQ(2u, root["exceptions"].size());
  EXPECT_EQ("specific_ip", root["specificIPs"][0]["type"].asString());
  EXPECT_FALSE(root["specificIPs"][0].isMember("errorDaysSinceSuccess"));
  EXPECT_EQ("auto_ip", root["specificIPs"][1]["type"].asString());
  EXPECT_EQ("2024-03-07", root["specificIPs"][1]["errorDaysSinceSuccess"][0].asString());
  EXPECT_EQ("2024-03-09", root["specificIPs"][1]["errorDaysSinceSuccess"][1].asString());
  EXPECT_EQ("lo", root["networkInterfaces"][0][0]["name"].asString());
  EXPECT_EQ("127.255.255.255", root["networkInterfaces"][0][0]["broadcastIP"].asString());
  EXPECT_EQ(4, root["returnedDevices"][0]["userHandle"].asInt());
  EXPECT_EQ(2u, root["returnedDevices"].size());

  // Removal shifts the rest down, so one connection remains and index 1 is now out of range.
  results.RemoveConnection(0);
  EXPECT_EQ(1, results.GetNumConnections());
  EXPECT_THROW(results.RemoveConnection(1), int);
}

// Traced cases: with a zero base and ordinary codes the first recorded code wins (1231); a
// non-zero base beats those (1227). Some codes outrank that: 1249 beats base 1314, 1243 beats 1246
// and 1249, 1230 beats 1243 and base 1227, and 1298 beats 1230 whether recorded or given as the
// base.
TEST(RequestResultsTest, ErrorFolding) {
  struct Case {
    int base;
    std::vector<int> codes;
    int expected;
  } cases[] = {
      {1227, {}, 1227},
      {0, {}, 0},
      {0, {1231, 1263}, 1231},     // the first recorded code
      {1227, {1231, 1263}, 1227},  // a non-zero base
      {1314, {1231, 1249}, 1249},
      {0, {1249, 1246, 1243}, 1243},
      {1227, {1243, 1230, 1263}, 1230},
      {0, {1230, 1298}, 1298},
      {1298, {1230}, 1298},
  };
  for (const Case& c : cases) {
    RequestResults results;
    for (int code : c.codes) {
      results.AddError(code);
    }
    // Added after the codes, yet the empty cases still return their base, so the network-state
    // code is never chosen.
    results.AddNetworkStateError(1316, "Error while updating auto IPs");  // never decides
    EXPECT_EQ(c.expected, results.GetConnectionRequestError(c.base)) << c.base;
  }
}

// Worker threads of a request add concurrently.
TEST(RequestResultsTest, ConcurrentAdds) {
  // Four threads times 50 iterations give 200 errors and 200 special addresses; repeated identical
  // addresses are all kept, and GetInfoString runs while other threads add.
  RequestResults results;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&results, t]() {
      for (int i = 0; i < 50; ++i) {
        results.AddError(1231, "worker %d item %d", t, i);
        results.AddSpecialAddress(Candidate("10.0.0.1", 502), RequestResults::DEEP_SEARCH_IP);
        results.GetInfoString();
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  EXPECT_EQ(200, results.GetNumErrors());
  EXPECT_EQ(200u, results.GetSpecialAddresses().size());
}

}  // namespace
