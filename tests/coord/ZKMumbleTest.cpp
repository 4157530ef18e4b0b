// The hand-over service within one process: the asking side against
// scripted peers on loopback, and the handler's answers to requests it
// cannot serve. Hand-overs of real devices between processes are in
// tests/usb.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os_indep/coord/ZKMumbleClient.h"
#include "os_indep/coord/ZKMumbleImpl.h"
#include "os_indep/coord/ZKMumbleServer.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// kSelf is the asking process's ID, and kUsbIdentifier is sent as native_usb_identifier.
const uint32_t kSelf = 100;
const int64_t kUsbIdentifier = 3;

zelmark::ProcessDescription Process(uint32_t pid, int port) {
  zelmark::ProcessDescription description;
  description.set_process_id(pid);
  description.set_process_name("process " + std::to_string(pid));
  description.set_mumble_port(static_cast<uint32_t>(port));
  return description;
}

// A peer whose answer the test scripts: given the request and the number
// of the call (1 for the first), it fills the reply and returns the status.
class ScriptedPeer final : public zelmark::MumbleService::Service {
 public:
  using Script =
      std::function<grpc::Status(const zelmark::DeviceDescriptionRequest&, int, zelmark::DeviceResults*)>;

  // The server binds a system-chosen loopback port, written into port by BuildAndStart, so the
  // peer is serving when the constructor returns.
  explicit ScriptedPeer(Script script) : script(std::move(script)) {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(this);
    server = builder.BuildAndStart();
  }
  // Shutdown gives calls in flight 100 ms before they are cancelled.
  ~ScriptedPeer() override { server->Shutdown(std::chrono::system_clock::now() + milliseconds(100)); }

  grpc::Status GetDevice(grpc::ServerContext*, const zelmark::DeviceDescriptionRequest* request,
                         zelmark::DeviceResults* reply) override {
    // calls is atomic because gRPC may run handlers on several threads. The pre-increment numbers
    // the first call 1.
    return script(*request, ++calls, reply);
  }

  int port = 0;
  std::atomic<int> calls{0};

 private:
  Script script;
  std::unique_ptr<grpc::Server> server;
};

// This adds one result with serial number 470010001. yielded_to is set only when released is true.
grpc::Status Answer(zelmark::DeviceResults* reply, bool released, const zelmark::ProcessDescription& to) {
  zelmark::DeviceResult* result = reply->add_device_results();
  result->mutable_device_description()->set_serial_number(470010001);
  result->set_is_device_released(released);
  if (released) {
    *result->mutable_yielded_to() = to;
  }
  return grpc::Status::OK;
}

class ZKMumbleClientTest : public ::testing::Test {
 protected:
  // Entries are keyed by process_id, so a later process with the same ID replaces an earlier one.
  zelmark::ProcessDescriptions Registry(const std::vector<zelmark::ProcessDescription>& processes) {
    zelmark::ProcessDescriptions registry;
    for (const zelmark::ProcessDescription& process : processes) {
      (*registry.mutable_process_descriptions())[process.process_id()] = process;
    }
    return registry;
  }
  // Each call builds a new client for kUsbIdentifier and device type 7. GetDevice fills holder and
  // result, and elapsedMs is measured on the steady clock.
  bool Ask(const zelmark::ProcessDescriptions& registry, int timeoutMs) {
    ZKMumbleClient client(kUsbIdentifier, 7, self, registry);
    Clock::time_point start = Clock::now();
    bool answered = client.GetDevice(timeoutMs, &holder, &result);
    elapsedMs = static_cast<int>(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
    return answered;
  }

  // The default mumble port 1 is replaced by tests that need the asking process's own server to be
  // reachable.
  zelmark::ProcessDescription self = Process(kSelf, 1);
  zelmark::ProcessDescription holder;
  zelmark::DeviceResult result;
  int elapsedMs = 0;
};

// In every case the list rises strictly and ends at the timeout itself. For example, 60 ms gives
// 10, 50, 60, and 0 gives 0.
TEST(ZKMumbleClientDeadlines, RetryDeadlinesFollowTheTimeout) {
  struct Case {
    int timeoutMs;
    std::vector<int> delaysMs;
  };
  for (const Case& c : {Case{1000, {50, 200, 1000}}, Case{40, {10, 40}}, Case{5, {5}}, Case{60, {10, 50, 60}},
                        Case{11, {10, 11}}, Case{10, {10}}, Case{0, {0}}}) {
    EXPECT_EQ(c.delaysMs, ZKMumbleClient::RetryDelaysMs(c.timeoutMs)) << c.timeoutMs;
  }
}

// The test expects the giver's release (process 2) to win over the keeper's refusal, with the
// answer arriving in under 1000 ms.
TEST_F(ZKMumbleClientTest, AReleaseToUsEndsTheWaitAndIsPreferredToAHolderThatKeepsIt) {
  zelmark::ProcessDescription keeperProcess;
  ScriptedPeer keeper([&](const zelmark::DeviceDescriptionRequest&, int, zelmark::DeviceResults* reply) {
    return Answer(reply, false, zelmark::ProcessDescription());
  });
  ScriptedPeer giver([&](const zelmark::DeviceDescriptionRequest& request, int, zelmark::DeviceResults* reply) {
    EXPECT_EQ(kUsbIdentifier, request.native_usb_identifier());
    EXPECT_EQ(7, request.device_type());
    EXPECT_EQ(kSelf, request.requesting_process().process_id());
    return Answer(reply, true, request.requesting_process());
  });
  // A process that never answers: the release must not wait for it.
  ScriptedPeer silent([&](const zelmark::DeviceDescriptionRequest&, int, zelmark::DeviceResults*) {
    std::this_thread::sleep_for(milliseconds(400));
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "");
  });
  // The asking process itself is in the registry too; it must not be asked.
  ScriptedPeer ownServer(
      [&](const zelmark::DeviceDescriptionRequest&, int, zelmark::DeviceResults*) { return grpc::Status::OK; });
  // self now points at a live server, so any call to it would show up in ownServer.calls.
  self.set_mumble_port(static_cast<uint32_t>(ownServer.port));
  ASSERT_TRUE(
      Ask(Registry({self, Process(1, keeper.port), Process(2, giver.port), Process(3, silent.port)}), 2000));
  EXPECT_TRUE(result.is_device_released());
  EXPECT_EQ(2u, holder.process_id());
  EXPECT_LT(elapsedMs, 1000);
  EXPECT_EQ(0, ownServer.calls.load());
}

// The stranger's NOT_FOUND does not count as an answer, so the keeper's unreleased result and its
// serial number come back with holder process 1.
TEST_F(ZKMumbleClientTest, AHolderThatKeepsTheDeviceIsTheAnswerWhenNoneReleasesIt) {
  ScriptedPeer keeper([&](const zelmark::DeviceDescriptionRequest&, int, zelmark::DeviceResults* reply) {
    return Answer(reply, false, zelmark::ProcessDescription());
  });
  ScriptedPeer stranger([&](const zelmark::DeviceDescriptionRequest&, int, zelmark::DeviceResults*) {
    return grpc::Status(grpc::StatusCode::NOT_FOUND, ZKMumbleImpl::NOT_CLAIMED_TEXT);
  });
  ASSERT_TRUE(Ask(Registry({self, Process(1, keeper.port), Process(2, stranger.port)}), 1000));
  EXPECT_FALSE(result.is_device_released());
  EXPECT_EQ(470010001, result.device_description().serial_number());
  EXPECT_EQ(1u, holder.process_id());
}

// The 150 ms sleep on the first call outlasts the first delay of 50 ms that RetryDelaysMs gives
// for a 1000 ms timeout.
TEST_F(ZKMumbleClientTest, APeerThatMissesADeadlineIsAskedAgainAtTheNext) {
  ScriptedPeer slowAtFirst(
      [&](const zelmark::DeviceDescriptionRequest& request, int call, zelmark::DeviceResults* reply) {
        if (call == 1) {
          std::this_thread::sleep_for(milliseconds(150));
        }
        return Answer(reply, true, request.requesting_process());
      });
  ASSERT_TRUE(Ask(Registry({self, Process(1, slowAtFirst.port)}), 1000));
  EXPECT_TRUE(result.is_device_released());
  EXPECT_GE(slowAtFirst.calls.load(), 2);
}

TEST_F(ZKMumbleClientTest, ADevicePassedOnIsFollowedToItsNewHolder) {
  ScriptedPeer last([&](const zelmark::DeviceDescriptionRequest& request, int, zelmark::DeviceResults* reply) {
    return Answer(reply, true, request.requesting_process());
  });
  // lastProcess is captured by reference, so it must be declared before first and outlive it.
  zelmark::ProcessDescription lastProcess = Process(9, last.port);
  // first releases the device to process 9, which is not in the registry. The client is expected
  // to ask process 9 at its port, and last then gives the device to the asker.
  ScriptedPeer first([&](const zelmark::DeviceDescriptionRequest&, int, zelmark::DeviceResults* reply) {
    return Answer(reply, true, lastProcess);
  });
  ASSERT_TRUE(Ask(Registry({self, Process(1, first.port)}), 1000));
  EXPECT_TRUE(result.is_device_released());
  EXPECT_EQ(9u, holder.process_id());
  EXPECT_EQ(1, last.calls.load());
}

TEST_F(ZKMumbleClientTest, NoAnswerEndsAtTheLastDeadline) {
  ScriptedPeer silent([&](const zelmark::DeviceDescriptionRequest&, int, zelmark::DeviceResults*) {
    // The 300 ms sleep exceeds the 200 ms timeout, so this peer never answers in time.
    std::this_thread::sleep_for(milliseconds(300));
    return grpc::Status::OK;
  });
  // A registry entry whose port no one listens on, and one with no port.
  EXPECT_FALSE(Ask(Registry({self, Process(1, silent.port), Process(2, 1), Process(3, 0)}), 200));
  EXPECT_LT(elapsedMs, 1000);
  // With only the asking process listed, there is no one to ask, and the result is false.
  EXPECT_FALSE(Ask(Registry({self}), 200));
}

TEST(ZKMumbleImplTest, InternalDeadlineKeepsAFifthAndThreeMillisecondsForTheAnswer) {
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  // With 1000 ms left, a fifth (200 ms) and 3 ms are kept, giving 797. A deadline already 5 ms
  // past gives now + 1 ms.
  EXPECT_EQ(now + milliseconds(797), ZKMumbleImpl::InternalDeadline(now + milliseconds(1000), now, 5000));
  EXPECT_EQ(now + milliseconds(1), ZKMumbleImpl::InternalDeadline(now - milliseconds(5), now, 5000));
  // A call without a deadline is worked as one of the longest allowed.
  EXPECT_EQ(now + milliseconds(797),
            ZKMumbleImpl::InternalDeadline(std::chrono::system_clock::time_point::max(), now, 1000));
}

TEST(ZKMumbleImplTest, RequestsThisProcessCannotServeGetStatusCodesAndTexts) {
  ZKMumbleServer server(PlatformFactory::GetPlatform()->GetDeviceFactory().get());
  ASSERT_TRUE(server.Init());
  ASSERT_GT(server.GetMumblePort(), 0);
  auto stub = zelmark::MumbleService::NewStub(grpc::CreateChannel(
      "127.0.0.1:" + std::to_string(server.GetMumblePort()), grpc::InsecureChannelCredentials()));
  struct Case {
    int64_t identifier;
    grpc::StatusCode code;
    const char* text;
  };
  // Identifier 0 is unsupported, while 4, -1 and 2^40 are each expected to be unclaimed. On error
  // the reply must carry no results.
  for (const Case& c : {Case{0, grpc::StatusCode::UNIMPLEMENTED, ZKMumbleImpl::UNSUPPORTED_REQUEST_TEXT},
                        Case{4, grpc::StatusCode::NOT_FOUND, ZKMumbleImpl::NOT_CLAIMED_TEXT},
                        Case{-1, grpc::StatusCode::NOT_FOUND, ZKMumbleImpl::NOT_CLAIMED_TEXT},
                        Case{int64_t(1) << 40, grpc::StatusCode::NOT_FOUND, ZKMumbleImpl::NOT_CLAIMED_TEXT}}) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + milliseconds(2000));
    zelmark::DeviceDescriptionRequest request;
    request.set_native_usb_identifier(c.identifier);
    request.set_device_type(7);
    zelmark::DeviceResults reply;
    grpc::Status status = stub->GetDevice(&context, request, &reply);
    EXPECT_EQ(c.code, status.error_code()) << c.identifier;
    EXPECT_EQ(c.text, status.error_message()) << c.identifier;
    EXPECT_EQ(0, reply.device_results_size());
  }
  server.Shutdown();
  // After Shutdown, the port reads 0.
  EXPECT_EQ(0, server.GetMumblePort());
}

}  // namespace
