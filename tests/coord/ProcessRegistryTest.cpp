// The process registry between real processes: each probe is a library
// instance of its own (tests/support/RegistryProbe.cpp), all of one test on a
// heartbeat port and a lock folder of their own.
#include <arpa/inet.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/RegistryProbeProcess.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "zel.grpc.pb.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bounds from the registry's own times: a heartbeat every 2 s, expiry after
// 4 s, an RPC time-out of 1 s; the margins absorb a loaded machine.
const int kRpcTimeoutMs = 1000;
// 2000 + 1000 + 4000 = 7000 ms for a new anchor after a kill.
const int kTakeOverBoundMs = 2000 + kRpcTimeoutMs + 4000;
// 4000 + 2000 + 1000 + 4000 = 11000 ms for a stopped or killed process to drop out of every list.
const int kExpiryBoundMs = 4000 + 2000 + kRpcTimeoutMs + 4000;
// Same 7000 ms as the take-over, for a process to appear in the others' lists.
const int kRegisterBoundMs = 2000 + kRpcTimeoutMs + 4000;
const int kExitBoundMs = 3000;

// Measures with the steady clock, which changes to the wall clock cannot move.
int ElapsedMs(Clock::time_point since) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// One library instance in a process of its own, with the registry's RPC time-out.
class Probe : public testsupport::RegistryProbeProcess {
 public:
  // Every probe shares the test's port and lock folder, and rpcEnabled false starts it with the
  // registry off.
  Probe(int port, const std::string& folder, bool rpcEnabled = true)
      : RegistryProbeProcess(ZEL_REGISTRY_PROBE, port, folder, rpcEnabled, kRpcTimeoutMs) {}
};

// True when every wanted PID is present. Extra PIDs in the set are allowed, and an empty list is
// always contained.
bool Contains(const std::set<int>& pids, const std::vector<int>& wanted) {
  return std::all_of(wanted.begin(), wanted.end(), [&](int pid) { return pids.count(pid) != 0; });
}

// A heartbeat as any client written from the schema sends it.
grpc::Status SchemaHeartbeat(int port, zelmark::ProcessDescriptions* answer) {
  // Each call opens its own channel to the port and waits at most kRpcTimeoutMs. The answer holds
  // the anchor's list only when the status is OK.
  std::unique_ptr<zelmark::MetaService::Stub> stub = zelmark::MetaService::NewStub(
      grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
  zelmark::ProcessDescription self;
  self.set_process_id(static_cast<uint32_t>(getpid()));
  self.set_process_name("test_coord");
  // Port 0 is sent as the mumble port, so this test process registers without offering one.
  self.set_mumble_port(0);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(kRpcTimeoutMs));
  return stub->Heartbeat(&context, self, answer);
}

// Each test gets a fresh lock folder and a loopback port chosen when the fixture is built, shared
// by every probe it starts.
class ProcessRegistryTest : public ::testing::Test {
 protected:
  // Blocks until the probe reports that it is ready. A wrong reply is recorded, but the test goes
  // on with the probe.
  std::unique_ptr<Probe> Start(bool rpcEnabled = true) {
    std::unique_ptr<Probe> probe(new Probe(port, folder.path, rpcEnabled));
    EXPECT_EQ("ready 0", probe->Ready());
    return probe;
  }
  std::vector<std::unique_ptr<Probe>> StartSeveral(int count) {
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < count; ++i) {
      probes.push_back(Start());
    }
    return probes;
  }
  // Converts to the list type of the support helper, which waits up to boundMs for every probe to
  // list all the others.
  bool AllSeeEachOther(std::vector<Probe*> probes, int boundMs) {
    return testsupport::RegistryProbeProcess::AllSeeEachOther({probes.begin(), probes.end()}, boundMs);
  }
  int CountAnchors(const std::vector<Probe*>& probes) {
    int anchors = 0;
    for (Probe* probe : probes) {
      // IsAnchor's bool adds as 0 or 1.
      anchors += probe->IsAnchor();
    }
    return anchors;
  }
  // Skips probes already reset (killed ones), so counts and registry checks cover only live
  // processes.
  static std::vector<Probe*> Raw(const std::vector<std::unique_ptr<Probe>>& probes) {
    std::vector<Probe*> raw;
    for (const auto& probe : probes) {
      if (probe) {
        raw.push_back(probe.get());
      }
    }
    return raw;
  }

  testsupport::TempDir folder{"zel_coord"};
  int port = testsupport::FreeLoopbackPort();
};

TEST_F(ProcessRegistryTest, ProcessesRegisterAndSeeEachOther) {
  std::vector<std::unique_ptr<Probe>> probes = StartSeveral(3);
  // The first process found no anchor and became one.
  EXPECT_TRUE(probes[0]->IsAnchor());
  ASSERT_TRUE(AllSeeEachOther(Raw(probes), kRegisterBoundMs));
  // However many started, exactly one anchor may remain once all have registered.
  EXPECT_EQ(1, CountAnchors(Raw(probes)));

  zelmark::ProcessDescriptions answer;
  // The test process registers itself by sending a heartbeat, so its own PID belongs in the
  // expected list.
  grpc::Status status = SchemaHeartbeat(port, &answer);
  ASSERT_TRUE(status.ok()) << status.error_code() << " " << status.error_message();
  std::vector<int> expected{static_cast<int>(getpid())};
  for (const auto& probe : probes) {
    expected.push_back(probe->Pid());
  }
  std::set<int> listed;
  for (const auto& entry : answer.process_descriptions()) {
    // Entries are keyed by process ID, and each key must equal the ID inside its description.
    EXPECT_EQ(entry.first, entry.second.process_id());
    EXPECT_FALSE(entry.second.process_name().empty());
    listed.insert(static_cast<int>(entry.first));
  }
  EXPECT_TRUE(Contains(listed, expected));
  // Equal sizes on top of Contains rule out any extra or leftover entry.
  EXPECT_EQ(expected.size(), listed.size());

  // A description without a process ID is refused, and the anchor serves on.
  std::unique_ptr<zelmark::MetaService::Stub> stub = zelmark::MetaService::NewStub(
      grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
  // A fresh ClientContext, because gRPC does not allow one to be reused for a second call.
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(kRpcTimeoutMs));
  zelmark::ProcessDescriptions refused;
  // A default ProcessDescription has process ID 0.
  EXPECT_EQ(grpc::StatusCode::INVALID_ARGUMENT,
            stub->Heartbeat(&context, zelmark::ProcessDescription(), &refused).error_code());
  // The anchor still answers a well-formed heartbeat after refusing the bad one.
  EXPECT_TRUE(SchemaHeartbeat(port, &answer).ok());
}

TEST_F(ProcessRegistryTest, AnotherProcessTakesOverFromAKilledAnchor) {
  // Five probes allow three kills in a row and still leave two to elect among.
  std::vector<std::unique_ptr<Probe>> probes = StartSeveral(5);
  ASSERT_TRUE(AllSeeEachOther(Raw(probes), kRegisterBoundMs));
  std::vector<int> takeOverMs;
  for (int run = 0; run < 3; ++run) {
    auto anchor = std::find_if(probes.begin(), probes.end(),
                               [](const std::unique_ptr<Probe>& probe) { return probe && probe->IsAnchor(); });
    ASSERT_NE(anchor, probes.end());
    Clock::time_point killed = Clock::now();
    (*anchor)->Process().Kill();
    // After the reset, Raw no longer lists the dead probe, so the anchor count and survivor list
    // below skip it.
    anchor->reset();
    // Polls every 20 ms, so the take-over time is measured to about that resolution.
    ASSERT_TRUE(testsupport::WaitUntil([&]() { return CountAnchors(Raw(probes)) == 1; }, kTakeOverBoundMs, 20))
        << "run " << run;
    takeOverMs.push_back(ElapsedMs(killed));
    // The dead one is dropped and the survivors know each other: exactly
    // them, in every survivor's copy, before the next anchor is killed.
    std::vector<Probe*> survivors = Raw(probes);
    std::set<int> expected;
    for (Probe* survivor : survivors) {
      expected.insert(survivor->Pid());
    }
    // Compares each survivor's whole registry with the survivor PIDs, so a lingering dead entry
    // fails too.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&]() {
          return std::all_of(survivors.begin(), survivors.end(),
                             [&](Probe* survivor) { return survivor->Registry() == expected; });
        },
        kExpiryBoundMs, 100))
        << "run " << run;
  }
  std::vector<int> sorted = takeOverMs;
  std::sort(sorted.begin(), sorted.end());
  // With three runs sorted, sorted[1] is the median.
  std::cout << "[ figures  ] new anchor after the old one was killed: median " << sorted[1] << " ms (runs "
            << takeOverMs[0] << ", " << takeOverMs[1] << ", " << takeOverMs[2] << ")" << std::endl;
  // Records the median as a property in the test's XML report.
  RecordProperty("anchor_takeover_median_ms", sorted[1]);
}

TEST_F(ProcessRegistryTest, ASilentProcessDropsOutAndComesBack) {
  std::vector<std::unique_ptr<Probe>> probes = StartSeveral(3);
  ASSERT_TRUE(AllSeeEachOther(Raw(probes), kRegisterBoundMs));
  // Two members: one falls silent, the other watches its answers.
  std::vector<Probe*> members;
  for (Probe* probe : Raw(probes)) {
    if (!probe->IsAnchor()) {
      members.push_back(probe);
    }
  }
  // Of three probes one is the anchor, which leaves exactly two members.
  ASSERT_EQ(2u, members.size());
  Probe* silent = members[0];
  Probe* watcher = members[1];
  Clock::time_point stopped = Clock::now();
  // SIGSTOP freezes the process without ending it, so it stops sending heartbeats but keeps its
  // PID and connections.
  silent->Process().Signal(SIGSTOP);
  EXPECT_TRUE(testsupport::WaitUntil([&]() { return watcher->Registry().count(silent->Pid()) == 0; },
                                     kExpiryBoundMs, 100));
  // Its last heartbeat was at most 2 s before the stop: 4 s of expiry
  // leave it listed for at least about 2 s more.
  EXPECT_GE(ElapsedMs(stopped), 1500);
  silent->Process().Signal(SIGCONT);
  // After SIGCONT its heartbeats resume, and it must rejoin within the registration bound.
  EXPECT_TRUE(testsupport::WaitUntil([&]() { return watcher->Registry().count(silent->Pid()) == 1; },
                                     kRegisterBoundMs, 100));
  EXPECT_TRUE(Contains(silent->Registry(), {watcher->Pid(), silent->Pid()}));
}

TEST_F(ProcessRegistryTest, DisabledRpcStartsNothing) {
  std::unique_ptr<Probe> probe = Start(false);
  Probe::State before = probe->GetState();
  // running is 0 because nothing was started at load time.
  EXPECT_EQ(0, before.running);
  EXPECT_EQ("searched 0 0", probe->Ask("search"));
  // A search with RPC off must not start threads, so the thread count stays as before.
  EXPECT_EQ(before.threads, probe->GetState().threads);
  // Nothing listens on the port either.
  EXPECT_FALSE(testsupport::AcceptsLoopbackConnections(port));
  // Not even the election's lock file.
  EXPECT_NE(0, access(folder.File("zel_heartbeat_port.lock").c_str(), F_OK));
}

TEST_F(ProcessRegistryTest, WritingRpcEnableStopsAndRestartsTheAgent) {
  std::unique_ptr<Probe> probe = Start();
  // A lone probe becomes the anchor and serves the port.
  ASSERT_TRUE(probe->IsAnchor());
  ASSERT_TRUE(testsupport::AcceptsLoopbackConnections(port));
  EXPECT_EQ("written 0 0", probe->Ask("disable"));
  // The port is given up before the write returns.
  EXPECT_FALSE(testsupport::AcceptsLoopbackConnections(port));
  EXPECT_EQ("searched 0 0", probe->Ask("search"));
  // Re-enabling makes the probe anchor again on the same port, as the heartbeat below confirms.
  EXPECT_EQ("written 0 1", probe->Ask("enable"));
  EXPECT_TRUE(probe->IsAnchor());
  zelmark::ProcessDescriptions answer;
  EXPECT_TRUE(SchemaHeartbeat(port, &answer).ok());
  EXPECT_EQ(1u, answer.process_descriptions().count(static_cast<uint32_t>(probe->Pid())));
  EXPECT_EQ("bye", probe->Ask("exit"));
  // Exit code 0 within 3 s shows the restarted agent does not hold up unloading.
  EXPECT_EQ(0, probe->Process().WaitForExit(kExitBoundMs));
}

// A port held by something that is not a registry: the process stays a
// member, logs each failed heartbeat, and unloads promptly.
struct StrangerCase {
  // Label printed with the unload time.
  const char* name;
  // Closes each connection at once (else never answers).
  bool closesConnections;
};

// Runs under the shared fixture, so the stranger takes the same port the probe uses.
class PortHeldByStrangerTest : public ProcessRegistryTest, public ::testing::WithParamInterface<StrangerCase> {};

TEST_P(PortHeldByStrangerTest, ProcessStaysMemberAndUnloadsPromptly) {
  // A plain TCP socket that takes the heartbeat port before any probe starts, so no probe can
  // serve it.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  // Without the closer thread, connections complete in the backlog and are never answered, so
  // heartbeats run into their deadline.
  ASSERT_EQ(0, listen(listener, 16));
  std::atomic<bool> done{false};
  std::thread closer;
  if (GetParam().closesConnections) {
    // Polls with a 50 ms timeout, so the thread sees done shortly after it is set.
    closer = std::thread([&]() {
      while (!done.load()) {
        pollfd ready{listener, POLLIN, 0};
        if (poll(&ready, 1, 50) == 1) {
          int connection = accept(listener, nullptr, nullptr);
          if (connection >= 0) {
            close(connection);
          }
        }
      }
    });
  }
  {
    // The inner scope ends the probe before done is set and the listener closed, so the stranger
    // holds the port until the probe is gone.
    std::unique_ptr<Probe> probe = Start();
    // Two heartbeat cycles, each failed (UNAVAILABLE or DEADLINE_EXCEEDED
    // as the stranger's manner gives it) and none taken for an answer.
    const std::string heartbeat = "TryForAnchor: Heartbeat returned status.error_code(): ";
    EXPECT_TRUE(testsupport::WaitUntil(
        [&]() {
          std::string log = probe->Log();
          size_t first = log.find(heartbeat);
          // A second heartbeat message shows that failure did not stop the heartbeat loop.
          return first != std::string::npos && log.find(heartbeat, first + 1) != std::string::npos;
        },
        2000 + kRegisterBoundMs, 100))
        << probe->Log();
    // Status code 0 is gRPC's OK, so no heartbeat to the stranger may have counted as an answer.
    EXPECT_EQ(std::string::npos, probe->Log().find(heartbeat + "0,"));
    Probe::State state = probe->GetState();
    EXPECT_EQ(1, state.running);
    // The probe keeps running as a member and never becomes anchor, since the port stays taken.
    EXPECT_EQ(0, state.anchor);
    Clock::time_point asked = Clock::now();
    EXPECT_EQ("bye", probe->Ask("exit"));
    EXPECT_EQ(0, probe->Process().WaitForExit(kExitBoundMs));
    std::cout << "[ figures  ] " << GetParam().name << ": unload took " << ElapsedMs(asked) << " ms" << std::endl;
  }
  done.store(true);
  if (closer.joinable()) {
    closer.join();
  }
  // Closed last, after the closer thread has stopped using it.
  close(listener);
}

INSTANTIATE_TEST_SUITE_P(Strangers, PortHeldByStrangerTest,
                         ::testing::Values(StrangerCase{"silent listener", false},
                                           StrangerCase{"closing listener", true}),
                         [](const ::testing::TestParamInfo<StrangerCase>& info) {
                           // Gives the instances the names Closing and Silent, which must be valid
                           // in test names.
                           return std::string(info.param.closesConnections ? "Closing" : "Silent");
                         });

TEST_F(ProcessRegistryTest, AnchorUnloadsPromptlyWithHeartbeatsInFlight) {
  std::vector<std::unique_ptr<Probe>> probes = StartSeveral(3);
  ASSERT_TRUE(probes[0]->IsAnchor());
  ASSERT_TRUE(AllSeeEachOther(Raw(probes), kRegisterBoundMs));
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i) {
    // Four senders keep heartbeats in flight to the anchor for up to 15 s, or until done is set.
    senders.emplace_back([&]() {
      Clock::time_point until = Clock::now() + std::chrono::seconds(15);
      while (!done.load() && Clock::now() < until) {
        zelmark::ProcessDescriptions answer;
        if (SchemaHeartbeat(port, &answer).ok()) {
          ++answered;
        }
      }
    });
  }
  // More than 20 answers show the anchor is serving the load before it is asked to exit.
  ASSERT_TRUE(testsupport::WaitUntil([&]() { return answered.load() > 20; }, 5000));
  Clock::time_point asked = Clock::now();
  EXPECT_EQ("bye", probes[0]->Ask("exit"));
  EXPECT_EQ(0, probes[0]->Process().WaitForExit(kExitBoundMs));
  int unloadMs = ElapsedMs(asked);
  // The senders stop only after the exit has been measured, so the anchor unloads with calls still
  // arriving.
  done.store(true);
  for (std::thread& sender : senders) {
    sender.join();
  }
  // The reset drops the exited anchor from Raw, so the count below covers only the two left.
  probes[0].reset();
  std::cout << "[ figures  ] anchor unload with heartbeats in flight: " << unloadMs << " ms" << std::endl;
  // One of the two remaining probes must take over as anchor.
  EXPECT_TRUE(testsupport::WaitUntil([&]() { return CountAnchors(Raw(probes)) == 1; }, kTakeOverBoundMs, 20));
}

}  // namespace
