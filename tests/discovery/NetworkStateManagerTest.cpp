/*
 * Tests how remembered network addresses are kept between runs. AutoIPsFile turns JSON text into
 * NetworkResponse entries (ParseText, then ParseState) and back again (ToText).
 * NetworkStateManager collects notifications of responses, failures and successes, merges them
 * into that file on SaveNetworkState under a named mutex, and hands matching entries to discovery
 * through GetAutoIPs. Problems with the file are recorded as errors in RequestResults but never as
 * request errors. The fixture points the shared LibraryConfigurations store and the mutex lock
 * directory at a temporary folder and injects the date, so the test drives failure-day counting.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/discovery/AutoIPsFile.h"
#include "os_indep/discovery/NetworkStateManager.h"
#include "os_indep/discovery/RequestResults.h"
#include "posix/NamedMutexGuard.h"
#include "support/TempDir.h"

namespace {

using testsupport::ReadAll;
using testsupport::TempDir;

using boost::gregorian::date;

// inet_addr yields network byte order, the form entries and candidates hold.
NetworkAddress Address(const char* ip, int port) {
  return NetworkAddress{inet_addr(ip), port};
}

// Builds an entry as discovery would report it, with the type defaulting to ZEL_dtHERON.
NetworkResponse Response(const char* ip, int port, int type = ZEL_dtHERON) {
  NetworkResponse response;
  response.ip = inet_addr(ip);
  response.port = port;
  response.deviceType = type;
  return response;
}

// Builds device details as a successful open passes them. The file's lastKnownDevice keeps none of
// ip, port or deviceType.
Json::Value Device(int connectionType, int serial) {
  Json::Value device;
  device["deviceType"] = 7;
  device["zelConnectionType"] = connectionType;
  device["serialNumber"] = serial;
  device["name"] = "bench";
  device["firmware"] = "1.0225";
  device["usableMaxPacketBytes"] = 1040;
  device["ip"] = "10.0.0.1";
  device["port"] = 502;
  return device;
}

// Reading: each row is one file; `entries` is how many load, `code` the
// first error entry recorded (0: none), `whole` whether the read fails as a whole.
TEST(AutoIPsFileTest, ReadRules) {
  // Rows show that only ports 502 and 52362 load. An entry missing ip, port or deviceType is
  // skipped with 1317. Bad dates in errorDaysSinceSuccess are dropped without error while the
  // entry itself loads.
  struct Case {
    const char* name;
    std::string text;
    int entries;
    int code;
    bool whole;
    const char* message;
  } cases[] = {
      {"two entries",
       R"({"autoIPs": [{"ip": "10.0.0.1", "port": 502, "deviceType": 7, "errorDaysSinceSuccess": ["2024-03-07"]},
                       {"ip": "10.0.0.2", "port": 52362, "deviceType": 4}]})",
       2, 0, false, ""},
      {"port 503 skipped", R"({"autoIPs": [{"ip": "10.0.0.1", "port": 503, "deviceType": 7},
                                          {"ip": "10.0.0.2", "port": 502, "deviceType": 7}]})",
       1, 1317, false, "Invalid / unrecognized port: 503"},
      {"missing param", R"({"autoIPs": [{"ip": "10.0.0.1", "deviceType": 7}, 5]})", 0, 1317, false,
       "json IP did not have an expected param (ip or port or deviceType): "
       "{\"deviceType\":7,\"ip\":\"10.0.0.1\"}"},
      {"no autoIPs", R"({"other": 1})", 0, 1317, true, "root[\"autoIPs\"] was null. root was: {\"other\":1}"},
      {"autoIPs not an array", R"({"autoIPs": 5})", 0, 1317, true, "was not an array"},
      {"bad device type", R"({"autoIPs": [{"ip": "10.0.0.1", "port": 502, "deviceType": 12345}]})", 0, 1222, true,
       ""},
      {"bad address", R"({"autoIPs": [{"ip": "10.0.0.300", "port": 502, "deviceType": 7}]})", 0, 1277, true, ""},
      {"not JSON", "{\"autoIPs\": [", 0, 1317, true, "Syntax error"},
      {"bad dates dropped",
       R"({"autoIPs": [{"ip": "10.0.0.1", "port": 502, "deviceType": 7, "errorDaysSinceSuccess": ["2024-13-01", 5, "x"]}]})",
       1, 0, false, ""},
  };
  for (const Case& c : cases) {
    RequestResults results;
    int entries = 0;
    int code = 0;
    std::string message;
    // Whole-file failures throw, either as a Failure with code and message or as a bare int.
    // Per-entry problems are recorded in results, and the remaining entries still load.
    try {
      entries = static_cast<int>(AutoIPsFile::ParseState(AutoIPsFile::ParseText(c.text), &results).size());
    } catch (const AutoIPsFile::Failure& failure) {
      code = failure.code;
      message = failure.message;
    } catch (int failure) {
      code = failure;
    }
    // A throw is expected exactly for the rows marked whole.
    EXPECT_EQ(c.whole, code != 0) << c.name;
    // Otherwise the first recorded entry error is checked, and it must be an error only, never a
    // request error.
    if (!c.whole && results.GetNumErrors() > 0) {
      code = results.GetErrorCodes()[0];
      message = results.GetErrors()[0]["errorMessage"].asString();
      EXPECT_TRUE(results.GetRequestErrorCodes().empty()) << c.name;
    }
    EXPECT_EQ(c.entries, entries) << c.name;
    EXPECT_EQ(c.code, code) << c.name;
    // Only a substring of the message is pinned.
    EXPECT_NE(std::string::npos, message.find(c.message)) << c.name << ": " << message;
  }
}

TEST(AutoIPsFileTest, WrittenIndentedWithTabsAndReadBack) {
  NetworkResponse remembered = Response("10.0.0.1", 502);
  remembered.failureDays = {date(2024, 3, 7), date(2024, 3, 9)};
  remembered.extra = Device(ZEL_ctWIFI_TCP, 470012345);
  NetworkResponse fresh = Response("10.0.0.2", 52362, ZEL_dtWREN);
  // Keys come out sorted and indented with tabs. The remembered entry keeps only the device
  // details under lastKnownDevice. An entry with no details has no lastKnownDevice but still gets
  // an empty errorDaysSinceSuccess.
  std::string text = AutoIPsFile::ToText({remembered, fresh});
  EXPECT_EQ(
      "{\n\t\"autoIPs\" : \n\t[\n\t\t{\n\t\t\t\"deviceType\" : 7,\n\t\t\t\"errorDaysSinceSuccess\" : \n\t\t\t"
      "[\n\t\t\t\t\"2024-03-07\",\n\t\t\t\t\"2024-03-09\"\n\t\t\t],\n\t\t\t\"ip\" : \"10.0.0.1\",\n\t\t\t"
      "\"lastKnownDevice\" : \n\t\t\t{\n\t\t\t\t\"firmware\" : \"1.0225\",\n\t\t\t\t\"name\" : "
      "\"bench\",\n\t\t\t\t"
      "\"serialNumber\" : 470012345,\n\t\t\t\t\"usableMaxPacketBytes\" : 1040,\n\t\t\t\t\"zelConnectionType\" : "
      "4\n\t\t\t},\n\t\t\t\"port\" : 502\n\t\t},\n\t\t{\n\t\t\t\"deviceType\" : "
      "4,\n\t\t\t\"errorDaysSinceSuccess\" "
      ": [],\n\t\t\t\"ip\" : \"10.0.0.2\",\n\t\t\t\"port\" : 52362\n\t\t}\n\t]\n}\n",
      text);
  // ParseState takes a null results pointer here.
  std::vector<NetworkResponse> back = AutoIPsFile::ParseState(AutoIPsFile::ParseText(text), nullptr);
  ASSERT_EQ(2u, back.size());
  EXPECT_EQ(remembered.failureDays, back[0].failureDays);
  EXPECT_EQ(470012345, back[0].extra["serialNumber"].asInt());
  EXPECT_FALSE(back[0].extra.isMember("ip"));  // only the remembered members
  EXPECT_TRUE(back[1].extra.isNull());
  // Writing what was read gives the same text back, byte for byte.
  EXPECT_EQ(text, AutoIPsFile::ToText(back));
}

class NetworkStateManagerTest : public ::testing::Test {
 protected:
  // The file name is set in the shared store before the manager exists, and the named mutex is
  // created in the temporary folder.
  void SetUp() override {
    file = dir.path + "/zel_auto_ips.json";
    store->SetAutoIPsFile(file);
    NamedMutexGuard::SetLockDirectory(dir.path);
    manager = boost::make_shared<NetworkStateManager>();
    // Failure days use the fixture's today, which the tests move forward.
    manager->SetTodayFunction([this]() { return today; });
  }
  // The store is a process-wide instance. Putting back the default file, re-enabling ZEL_AUTO_IPS
  // and dropping the callbacks keeps this fixture's settings out of the next test.
  void TearDown() override {
    NamedMutexGuard::SetLockDirectory("");
    store->SetAutoIPsFile("default");
    store->Update(ZEL_AUTO_IPS, true);
    store->SetTextCallback(ZEL_AUTO_IPS_FILE, nullptr);
    store->SetBoolCallback(ZEL_AUTO_IPS, nullptr);
  }
  // Reads the file directly, without the manager, to see what a save actually wrote.
  std::vector<NetworkResponse> Remembered() {
    return AutoIPsFile::ParseState(AutoIPsFile::ParseText(ReadAll(file)), nullptr);
  }
  std::vector<NetworkResponse> AutoIPs(const NetworkStateManager::RequestFilter& filter, RequestResults* results) {
    std::vector<NetworkResponse> candidates;
    manager->GetAutoIPs(filter, &candidates, results);
    return candidates;
  }

  // The shared configuration from which the manager takes its file name and enabled flag.
  boost::shared_ptr<LibraryConfigurations> store = LibraryConfigurations::GetInstance();
  TempDir dir{"zel_auto_ips"};
  std::string file;
  boost::shared_ptr<NetworkStateManager> manager;
  // The start date, which FailureDaysAndRecovery steps day by day.
  date today{2024, 3, 1};
  // Any network medium, TCP at init, and any protocol and type requested.
  const NetworkStateManager::RequestFilter anyTCP{ZEL_CONNECTION_TYPE_NETWORK, ZEL_PROTOCOL_TCP, ZEL_PROTOCOL_ANY,
                                                  ZEL_dtANY};
};

// Nothing remembered yet is no error; the first save creates the file.
TEST_F(NetworkStateManagerTest, MissingFileIsAnEmptyState) {
  RequestResults results;
  // A missing file gives no candidates and no error.
  EXPECT_TRUE(AutoIPs(anyTCP, &results).empty());
  manager->SaveNetworkState(&results);
  EXPECT_EQ(0, results.GetNumErrors());
  // Even an empty state is written, in the same format ToText uses.
  EXPECT_EQ("{\n\t\"autoIPs\" : []\n}\n", ReadAll(file));
  EXPECT_EQ(file, manager->GetFileName());

  manager->NotifyOfNetworkResponse(Response("10.0.0.1", 502));
  // The success attaches device details to the address just seen.
  manager->NotifyOfSuccess(Address("10.0.0.1", 502), Device(ZEL_ctWIFI_TCP, 11));
  manager->SaveNetworkState(&results);
  std::vector<NetworkResponse> remembered = Remembered();
  ASSERT_EQ(1u, remembered.size());
  EXPECT_EQ(11, remembered[0].extra["serialNumber"].asInt());
  EXPECT_EQ(0, results.GetNumErrors());
  // A second manager (another run) offers it to discovery.
  auto next = boost::make_shared<NetworkStateManager>();
  std::vector<NetworkResponse> candidates;
  next->GetAutoIPs(anyTCP, &candidates, &results);
  ASSERT_EQ(1u, candidates.size());
  // Remembered entries start unanswered and are recorded as special addresses of type auto_ip.
  EXPECT_FALSE(candidates[0].answered);
  EXPECT_EQ("auto_ip", results.GetSpecialAddresses()[0]["type"].asString());
}

// A file that cannot be used is logged and recorded, never fatal: the
// request's own outcome ignores it, and the next save rewrites it.
TEST_F(NetworkStateManagerTest, CorruptOrUnreadableFileIsReported) {
  struct Case {
    const char* name;
    std::string content;
    int code;
  } cases[] = {
      {"not JSON", "{\"autoIPs\": [", 1317},
      {"no autoIPs", "{}", 1317},
      {"bad type", R"({"autoIPs": [{"ip": "10.0.0.1", "port": 502, "deviceType": 12345}]})", 1222},
  };
  for (const Case& c : cases) {
    // Each unusable content overwrites the file in turn.
    std::ofstream(file) << c.content;
    RequestResults results;
    EXPECT_TRUE(AutoIPs(anyTCP, &results).empty()) << c.name;
    ASSERT_EQ(1, results.GetNumErrors()) << c.name;
    EXPECT_EQ(c.code, results.GetErrorCodes()[0]) << c.name;
    EXPECT_EQ(0, results.GetNumRequestErrors()) << c.name;
    std::string message = results.GetErrors()[0]["errorMessage"].asString();
    // Every such message starts with this prefix.
    EXPECT_EQ(0u, message.find("Error while ")) << message;
    // Failures that carry a text name the file too.
    EXPECT_EQ(c.code == 1317, message.find(". File: " + file) != std::string::npos) << message;
    // The save replaces the bad content with a file that parses again.
    manager->SaveNetworkState(&results);
    EXPECT_NO_THROW(Remembered()) << c.name;
  }
  if (geteuid() != 0) {  // root reads anything
    std::ofstream(file) << "{\"autoIPs\": []}";
    // With no permissions the read fails, and it is recorded as 1316.
    chmod(file.c_str(), 0);
    RequestResults results;
    AutoIPs(anyTCP, &results);
    ASSERT_EQ(1, results.GetNumErrors());
    EXPECT_EQ(1316, results.GetErrorCodes()[0]);
    chmod(file.c_str(), 0600);
  }
  // A file in a folder that does not exist cannot be saved: recorded, and
  // what was learned is kept for the next save.
  std::string folder = dir.path + "/none";
  // Writing under a missing folder also fails with 1316, again not as a request error.
  store->SetAutoIPsFile(folder + "/zel_auto_ips.json");
  auto other = boost::make_shared<NetworkStateManager>();
  RequestResults results;
  other->NotifyOfNetworkResponse(Response("10.0.0.1", 502));
  other->SaveNetworkState(&results);
  EXPECT_EQ(std::vector<int>({1316}), results.GetErrorCodes());
  EXPECT_EQ(0, results.GetNumRequestErrors());
  // Once the folder exists, the entry kept from the failed save is written.
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  RequestResults later;
  other->SaveNetworkState(&later);
  EXPECT_EQ(0, later.GetNumErrors());
  EXPECT_EQ(
      1u, AutoIPsFile::ParseState(AutoIPsFile::ParseText(ReadAll(folder + "/zel_auto_ips.json")), nullptr).size());
}

// Another process inside its read, merge and write: a reading skips the
// file, a save gives up after the mutex's waits and keeps what it learned.
TEST_F(NetworkStateManagerTest, HeldFileMutexIsRecordedNotFatal) {
  manager->NotifyOfNetworkResponse(Response("10.0.0.1", 502));
  {
    // Holding the manager's named mutex in this process plays the part of the other process.
    NamedMutexGuard otherProcess("zel_auto_ips_named_mutex", 1000);
    RequestResults reading;
    EXPECT_EQ(1u, AutoIPs(anyTCP, &reading).size());  // the pending notification still counts
    // The file read is skipped and recorded as ZELE_TIMEOUT.
    EXPECT_EQ(std::vector<int>({ZELE_TIMEOUT}), reading.GetErrorCodes());
    RequestResults saving;
    // The save gives up, recording ZELE_UNKNOWN_ERROR, and keeps the notification.
    manager->SaveNetworkState(&saving);
    EXPECT_EQ(std::vector<int>({ZELE_UNKNOWN_ERROR}), saving.GetErrorCodes());
    EXPECT_EQ("Error while updating auto IPs", saving.GetErrors()[0]["errorMessage"].asString());
    EXPECT_EQ(0, saving.GetNumRequestErrors());
  }
  RequestResults results;
  // With the mutex released, the kept entry is written without error.
  manager->SaveNetworkState(&results);
  EXPECT_EQ(0, results.GetNumErrors());
  EXPECT_EQ(1u, Remembered().size());
}

TEST_F(NetworkStateManagerTest, FailureDaysAndRecovery) {
  manager->NotifyOfNetworkResponse(Response("10.0.0.1", 502));
  manager->NotifyOfNetworkResponse(Response("10.0.0.2", 52362));
  RequestResults results;
  manager->SaveNetworkState(&results);
  // Failures on the same day count once; on 11 different days the entry goes.
  for (int day = 1; day <= 11; ++day) {
    today = date(2024, 3, day);
    // Two failures and two saves on the same day add one day, not two.
    for (int repeat = 0; repeat < 2; ++repeat) {
      manager->NotifyOfFailure(Address("10.0.0.1", 502));
      manager->SaveNetworkState(&results);
    }
    std::vector<NetworkResponse> remembered = Remembered();
    if (day <= 10) {
      ASSERT_EQ(2u, remembered.size()) << day;
      // On day 10 the entry holds 10 days. The failure on day 11 removes it, leaving only
      // 10.0.0.2.
      EXPECT_EQ(static_cast<size_t>(day), remembered[0].failureDays.size());
    } else {
      ASSERT_EQ(1u, remembered.size());
      EXPECT_EQ(inet_addr("10.0.0.2"), remembered[0].ip);
    }
  }
  // A success clears the days and remembers the device.
  manager->NotifyOfFailure(Address("10.0.0.2", 52362));
  manager->SaveNetworkState(&results);
  // So far there is one failure day, for 10.0.0.2.
  EXPECT_EQ(1u, Remembered()[0].failureDays.size());
  manager->NotifyOfSuccess(Address("10.0.0.2", 52362), Device(ZEL_ctETHERNET_TCP, 22));
  manager->SaveNetworkState(&results);
  EXPECT_TRUE(Remembered()[0].failureDays.empty());
  EXPECT_EQ(22, Remembered()[0].extra["serialNumber"].asInt());
  // A failing remembered device opened elsewhere (same medium and serial) is dropped.
  manager->NotifyOfFailure(Address("10.0.0.2", 52362));
  manager->SaveNetworkState(&results);
  manager->NotifyOfNetworkResponse(Response("10.0.0.3", 52362));
  manager->NotifyOfSuccess(Address("10.0.0.3", 52362), Device(ZEL_ctETHERNET_UDP, 22));
  manager->SaveNetworkState(&results);
  std::vector<NetworkResponse> remembered = Remembered();
  ASSERT_EQ(1u, remembered.size());
  EXPECT_EQ(inet_addr("10.0.0.3"), remembered[0].ip);
  EXPECT_EQ(0, results.GetNumErrors());
}

TEST_F(NetworkStateManagerTest, DisabledKeepsNothing) {
  RequestResults results;
  AutoIPs(anyTCP, &results);  // initialises: follows ZEL_AUTO_IPS from now on
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_AUTO_IPS, 0));
  EXPECT_FALSE(manager->IsEnabled());
  // While disabled, neither the plural notification nor the failure is kept.
  manager->NotifyOfNetworkResponses({Response("10.0.0.1", 502)});
  manager->NotifyOfFailure(Address("10.0.0.1", 502));
  manager->NotifyOfNetworkResponse(Response("10.0.0.2", 502));  // kept even while disabled
  // A save while disabled writes no file at all.
  manager->SaveNetworkState(&results);
  EXPECT_NE(0, access(file.c_str(), F_OK));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_AUTO_IPS, 1));
  // Once re-enabled, the save writes only what was kept, which is 10.0.0.2.
  manager->SaveNetworkState(&results);
  std::vector<NetworkResponse> remembered = Remembered();
  ASSERT_EQ(1u, remembered.size());
  EXPECT_EQ(inet_addr("10.0.0.2"), remembered[0].ip);
  // The file key is followed too.
  std::string other = dir.path + "/other.json";
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_AUTO_IPS_FILE, other.c_str()));
  EXPECT_EQ(other, manager->GetFileName());
  // "default" selects the default file name.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_AUTO_IPS_FILE, "default"));
  EXPECT_EQ(manager->GetDefaultFileName(), manager->GetFileName());
}

// Every open on a network medium ends in a save: one that learned nothing
// new leaves the file alone, and the file is parsed again only when it
// changed on disk.
TEST_F(NetworkStateManagerTest, FileIsReadWhenChangedAndWrittenWhenItsContentChanges) {
  manager->NotifyOfNetworkResponse(Response("10.0.0.1", 502));
  manager->NotifyOfSuccess(Address("10.0.0.1", 502), Device(ZEL_ctWIFI_TCP, 11));
  RequestResults results;
  manager->SaveNetworkState(&results);
  // The first save that has news writes once.
  ASSERT_EQ(1u, manager->GetFileWriteCount());
  // The modification time proves that the later saves leave the file alone.
  struct stat written {};
  ASSERT_EQ(0, stat(file.c_str(), &written));

  // The same device opened again: nothing new, no write, no read.
  const uint64_t reads = manager->GetFileReadCount();
  // The same response and device details arrive three times. Nothing is new, so there is no write,
  // and with the file unchanged on disk GetAutoIPs needs no read.
  for (int open = 0; open < 3; ++open) {
    manager->NotifyOfNetworkResponse(Response("10.0.0.1", 502));
    manager->NotifyOfSuccess(Address("10.0.0.1", 502), Device(ZEL_ctWIFI_TCP, 11));
    manager->SaveNetworkState(&results);
    EXPECT_EQ(1u, AutoIPs(anyTCP, &results).size());
  }
  EXPECT_EQ(1u, manager->GetFileWriteCount());
  EXPECT_EQ(reads, manager->GetFileReadCount());
  struct stat after {};
  ASSERT_EQ(0, stat(file.c_str(), &after));
  // The times are compared down to the nanosecond.
  EXPECT_EQ(written.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(written.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  // Something learned is written.
  manager->NotifyOfFailure(Address("10.0.0.1", 502));
  manager->SaveNetworkState(&results);
  EXPECT_EQ(2u, manager->GetFileWriteCount());
  EXPECT_EQ(1u, Remembered()[0].failureDays.size());

  // Another process (here: a file put in its place) changes the file: the
  // next request reads it, and the save after it keeps its entries.
  const std::string replacement =
      dir.Write("replacement.json",
                R"({"autoIPs": [{"ip": "10.0.0.7", "port": 52362, "deviceType": 7, "errorDaysSinceSuccess": []},
                      {"ip": "10.0.0.8", "port": 503, "deviceType": 7}]})");
  ASSERT_EQ(0, rename(replacement.c_str(), file.c_str()));
  RequestResults reading;
  std::vector<NetworkResponse> candidates = AutoIPs(anyTCP, &reading);
  ASSERT_EQ(1u, candidates.size());
  EXPECT_EQ(inet_addr("10.0.0.7"), candidates[0].ip);
  // The changed file costs exactly one read.
  EXPECT_EQ(reads + 1, manager->GetFileReadCount());
  // The skipped entry is reported to every request that reads the file,
  // from the file or from what was kept of it.
  EXPECT_EQ(std::vector<int>({1317}), reading.GetErrorCodes());
  RequestResults again;
  AutoIPs(anyTCP, &again);
  EXPECT_EQ(std::vector<int>({1317}), again.GetErrorCodes());
  // There is no second read: the 1317 comes from what was kept of the first one.
  EXPECT_EQ(reads + 1, manager->GetFileReadCount());
  // Not in the form a save writes (the skipped entry): rewritten once.
  RequestResults saving;
  // The kept state lacks the skipped entry, so the file differs from what a save writes and is
  // rewritten once. The next save finds it identical and writes nothing.
  manager->SaveNetworkState(&saving);
  EXPECT_EQ(3u, manager->GetFileWriteCount());
  ASSERT_EQ(1u, Remembered().size());
  manager->SaveNetworkState(&saving);
  EXPECT_EQ(3u, manager->GetFileWriteCount());

  // Changed in place, same inode: seen by its size and time.
  std::ofstream(file, std::ios::trunc) << R"({"autoIPs": []})";
  EXPECT_TRUE(AutoIPs(anyTCP, &results).empty());
  // Removed: the next save creates it again.
  ASSERT_EQ(0, unlink(file.c_str()));
  manager->SaveNetworkState(&results);
  EXPECT_EQ("{\n\t\"autoIPs\" : []\n}\n", ReadAll(file));
}

// The first requests of a process may come from several threads at once:
// none of them may use the manager before it has its file name and has
// learnt that remembered addresses are off.
TEST_F(NetworkStateManagerTest, ConcurrentFirstRequestsSeeTheConfiguredState) {
  // The flag is off before any manager exists, so a manager that has read its settings writes
  // nothing.
  store->Update(ZEL_AUTO_IPS, false);
  for (int round = 0; round < 30; ++round) {
    auto fresh = boost::make_shared<NetworkStateManager>();
    // A pending notification gives each save something it would write if it were enabled.
    fresh->NotifyOfNetworkResponse(Response("10.0.0.1", 502));
    constexpr int kThreads = 4;
    std::vector<RequestResults> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i]() {
        // Even threads save and odd ones read, all as first requests to the fresh manager.
        if (i % 2 == 0) {
          fresh->SaveNetworkState(&results[i]);
        } else {
          std::vector<NetworkResponse> candidates;
          fresh->GetAutoIPs(anyTCP, &candidates, &results[i]);
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    for (RequestResults& result : results) {
      EXPECT_EQ(0, result.GetNumErrors()) << round;
    }
    EXPECT_FALSE(fresh->IsEnabled());
    EXPECT_EQ(file, fresh->GetFileName());
    // No file appears in any round, so no save ran before learning that the flag is off.
    EXPECT_NE(0, access(file.c_str(), F_OK)) << round;
  }
}

TEST_F(NetworkStateManagerTest, EntryFilter) {
  // Each row fixes the outcome for the medium, protocol at init, protocol requested and type
  // requested against an entry's port and type. For instance, on Ethernet with TCP both times port
  // 502 matches but 52362 does not, and a type-7 entry is refused for ZEL_dtWREN yet offered for
  // ZEL_dtAVIAN.
  struct Case {
    int connectionType;
    int initProtocol;
    int requestedProtocol;
    int deviceType;
    int port;
    int entryType;
    bool matches;
  } cases[] = {
      {ZEL_CONNECTION_TYPE_ETHERNET, ZEL_PROTOCOL_UDP, ZEL_PROTOCOL_UDP, ZEL_dtANY, 52362, 7, false},
      {ZEL_CONNECTION_TYPE_ETHERNET, ZEL_PROTOCOL_UDP, ZEL_PROTOCOL_UDP, ZEL_dtANY, 502, 7, false},
      {ZEL_CONNECTION_TYPE_ETHERNET, ZEL_PROTOCOL_TCP, ZEL_PROTOCOL_TCP, ZEL_dtANY, 52362, 7, false},
      {ZEL_CONNECTION_TYPE_ETHERNET, ZEL_PROTOCOL_TCP, ZEL_PROTOCOL_TCP, ZEL_dtANY, 502, 7, true},
      {ZEL_CONNECTION_TYPE_ETHERNET, ZEL_PROTOCOL_UDP, ZEL_PROTOCOL_ANY, ZEL_dtANY, 52362, 7, true},
      {ZEL_CONNECTION_TYPE_WIFI, ZEL_PROTOCOL_UDP, ZEL_PROTOCOL_UDP, ZEL_dtANY, 52362, 7, false},
      {ZEL_CONNECTION_TYPE_WIFI, ZEL_PROTOCOL_UDP, ZEL_PROTOCOL_UDP, ZEL_dtANY, 502, 7, true},
      {ZEL_CONNECTION_TYPE_NETWORK, ZEL_PROTOCOL_UDP, ZEL_PROTOCOL_UDP, ZEL_dtANY, 52362, 7, true},
      {ZEL_CONNECTION_TYPE_NETWORK, ZEL_PROTOCOL_TCP, ZEL_PROTOCOL_ANY, ZEL_dtWREN, 502, 7, false},
      {ZEL_CONNECTION_TYPE_NETWORK, ZEL_PROTOCOL_TCP, ZEL_PROTOCOL_ANY, ZEL_dtAVIAN, 502, 7, true},
  };
  for (const Case& c : cases) {
    NetworkStateManager::RequestFilter filter{static_cast<ZEL_ConnectionType>(c.connectionType),
                                              static_cast<ZEL_Protocol>(c.initProtocol),
                                              static_cast<ZEL_Protocol>(c.requestedProtocol), c.deviceType};
    EXPECT_EQ(c.matches,
              NetworkStateManager::ResponseMatchesRequest(filter, Response("10.0.0.1", c.port, c.entryType)))
        << c.connectionType << " " << c.initProtocol << " " << c.requestedProtocol << " " << c.port;
  }
  // Only matching entries become candidates, each address once.
  manager->NotifyOfNetworkResponse(Response("10.0.0.1", 502, ZEL_dtHERON));
  manager->NotifyOfNetworkResponse(Response("10.0.0.2", 502, ZEL_dtWREN));
  RequestResults results;
  manager->SaveNetworkState(&results);
  std::vector<NetworkResponse> candidates = {Response("10.0.0.1", 502)};
  manager->GetAutoIPs({ZEL_CONNECTION_TYPE_WIFI, ZEL_PROTOCOL_TCP, ZEL_PROTOCOL_TCP, ZEL_dtHERON}, &candidates,
                      &results);
  EXPECT_EQ(1u, candidates.size());
  EXPECT_EQ(1u, results.GetSpecialAddresses().size());
}

}  // namespace
