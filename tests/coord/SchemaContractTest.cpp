// The wire contract other programs rely on: package, messages, field numbers
// and types, service and method paths. The calls here are encoded by hand
// from the field table below, not through our generated code, as a client
// written only from the schema would send them.
#include <google/protobuf/descriptor.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/thread/mutex.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os_indep/coord/ZKMetaImpl.h"
#include "os_indep/coord/ZKMumbleImpl.h"
#include "os_indep/coord/ZKMumbleServer.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"

namespace {

using google::protobuf::FieldDescriptor;

TEST(SchemaContractTest, MessagesHaveTheFieldsOfTheSchema) {
  struct Field {
    const char* message;
    const char* name;
    int number;
    FieldDescriptor::Type type;
    bool repeated;
  };
  // Each row names a message, a field, its number, its declared type and whether it is repeated. A
  // map field appears here as a repeated message because protobuf carries a map as repeated entry
  // messages.
  const Field fields[] = {
      {"ProcessDescription", "process_id", 1, FieldDescriptor::TYPE_UINT32, false},
      {"ProcessDescription", "process_name", 2, FieldDescriptor::TYPE_STRING, false},
      {"ProcessDescription", "mumble_port", 3, FieldDescriptor::TYPE_UINT32, false},
      {"ProcessDescriptions", "process_descriptions", 1, FieldDescriptor::TYPE_MESSAGE, true},
      {"DeviceDescription", "user_handle", 1, FieldDescriptor::TYPE_INT32, false},
      {"DeviceDescription", "device_type", 2, FieldDescriptor::TYPE_INT32, false},
      {"DeviceDescription", "zel_connection_type", 3, FieldDescriptor::TYPE_INT32, false},
      {"DeviceDescription", "protocol", 4, FieldDescriptor::TYPE_INT32, false},
      {"DeviceDescription", "serial_number", 5, FieldDescriptor::TYPE_INT32, false},
      {"DeviceDescription", "name", 6, FieldDescriptor::TYPE_STRING, false},
      {"DeviceDescription", "firmware", 7, FieldDescriptor::TYPE_FLOAT, false},
      {"DeviceDescription", "ip", 8, FieldDescriptor::TYPE_INT32, false},
      {"DeviceDescription", "port", 9, FieldDescriptor::TYPE_INT32, false},
      {"DeviceDescription", "usable_max_packet_bytes", 10, FieldDescriptor::TYPE_INT32, false},
      {"DeviceDescription", "open_mode", 11, FieldDescriptor::TYPE_INT32, false},
      {"DeviceResult", "device_description", 1, FieldDescriptor::TYPE_MESSAGE, false},
      {"DeviceResult", "is_device_released", 2, FieldDescriptor::TYPE_BOOL, false},
      {"DeviceResult", "yielded_to", 3, FieldDescriptor::TYPE_MESSAGE, false},
      {"DeviceResults", "device_results", 1, FieldDescriptor::TYPE_MESSAGE, true},
      {"DeviceDescriptionRequest", "requesting_process", 1, FieldDescriptor::TYPE_MESSAGE, false},
      {"DeviceDescriptionRequest", "native_usb_identifier", 2, FieldDescriptor::TYPE_INT64, false},
      {"DeviceDescriptionRequest", "device_type", 3, FieldDescriptor::TYPE_INT32, false},
  };
  // The generated pool holds the descriptors of the messages linked into this test. A message
  // missing from the build is therefore found as nullptr rather than failing to compile.
  const google::protobuf::DescriptorPool* pool = google::protobuf::DescriptorPool::generated_pool();
  for (const Field& field : fields) {
    // The loop body is the same for every row, so this trace labels any failure with
    // "Message.field".
    SCOPED_TRACE(std::string(field.message) + "." + field.name);
    const google::protobuf::Descriptor* message =
        pool->FindMessageTypeByName(std::string("zelmark.") + field.message);
    // Asserting here ends the test at the first missing message, before the descriptor below is
    // dereferenced.
    ASSERT_NE(nullptr, message);
    EXPECT_EQ("zel.proto", message->file()->name());
    EXPECT_EQ(google::protobuf::FileDescriptor::SYNTAX_PROTO3, message->file()->syntax());
    const FieldDescriptor* descriptor = message->FindFieldByName(field.name);
    ASSERT_NE(nullptr, descriptor);
    EXPECT_EQ(field.number, descriptor->number());
    EXPECT_EQ(field.type, descriptor->type());
    EXPECT_EQ(field.repeated, descriptor->is_repeated());
  }
  // The loop has already checked this message and field, so both lookups succeed or the test ended
  // there.
  const FieldDescriptor* map =
      pool->FindMessageTypeByName("zelmark.ProcessDescriptions")->FindFieldByName("process_descriptions");
  // The map is keyed by uint32 process ID with ProcessDescription values. The heartbeat test below
  // reads each entry's key as field 1 and its value as field 2.
  ASSERT_TRUE(map->is_map());
  EXPECT_EQ(FieldDescriptor::TYPE_UINT32, map->message_type()->map_key()->type());
  EXPECT_EQ("zelmark.ProcessDescription", map->message_type()->map_value()->message_type()->full_name());
}

// Protocol Buffers' wire encoding, by hand.
std::string Varint(uint64_t value) {
  // The value is emitted 7 bits at a time, lowest first, and 0x80 is set on every byte but the
  // last. For example, 300 gives 0xAC then 0x02. The do-while makes 0 one byte, 0x00.
  std::string bytes;
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    bytes.push_back(static_cast<char>(value != 0 ? byte | 0x80 : byte));
  } while (value != 0);
  return bytes;
}
// The key is the field number shifted left by three, with wire type 0 in the low bits. Field 3
// with value 40001 gives key 0x18 followed by C1 B8 02.
std::string VarintField(int number, uint64_t value) {
  return Varint(static_cast<uint64_t>(number) << 3) + Varint(value);
}
// Wire type 2 is the key, then the byte count as a varint, then the bytes. Field 2 with "schema
// client" gives 0x12, 0x0D and the 13 characters.
std::string BytesField(int number, const std::string& bytes) {
  return Varint(static_cast<uint64_t>(number) << 3 | 2) + Varint(bytes.size()) + bytes;
}

// Reads the next field of `bytes` from `at`; false at the end or on a wire
// type this schema does not use.
bool NextField(const std::string& bytes, size_t* at, int* number, uint64_t* value, std::string* nested) {
  // This reads one varint at *at and advances past it. It returns false if the input ends before a
  // byte without 0x80, or after ten bytes once shift passes 63.
  auto varint = [&](uint64_t* out) {
    *out = 0;
    for (int shift = 0; *at < bytes.size() && shift < 64; shift += 7) {
      uint8_t byte = static_cast<uint8_t>(bytes[(*at)++]);
      *out |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) {
        return true;
      }
    }
    return false;
  };
  uint64_t key = 0;
  // Running out of input returns false, and that is what ends the callers' while loops.
  if (*at >= bytes.size() || !varint(&key)) {
    return false;
  }
  *number = static_cast<int>(key >> 3);
  // Only a varint fills *value, and only a length-delimited field fills *nested. The other output
  // keeps its earlier contents.
  if ((key & 7) == 0) {
    return varint(value);
  }
  uint64_t length = 0;
  // A length reaching past the end returns false rather than yielding a short substring.
  if ((key & 7) != 2 || !varint(&length) || *at + length > bytes.size()) {
    return false;
  }
  *nested = bytes.substr(*at, length);
  *at += length;
  return true;
}

// One unary call by method path with raw bytes.
grpc::Status Call(int port, const std::string& method, const std::string& request, std::string* reply) {
  // A new channel and a generic stub per call send the raw bytes under the method path, with no
  // generated client code involved.
  grpc::GenericStub stub(
      grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
  grpc::CompletionQueue queue;
  grpc::ClientContext context;
  // The 2 s deadline makes a server that never answers finish with an error status instead of
  // blocking queue.Next forever.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(2000));
  grpc::Slice slice(request);
  grpc::ByteBuffer requestBuffer(&slice, 1);
  std::unique_ptr<grpc::GenericClientAsyncResponseReader> call =
      stub.PrepareUnaryCall(&context, method, requestBuffer, &queue);
  call->StartCall();
  grpc::ByteBuffer replyBuffer;
  grpc::Status status;
  // The address of tag marks the Finish completion, so the first event taken from the queue must
  // carry it.
  int tag = 0;
  call->Finish(&replyBuffer, &status, &tag);
  void* got = nullptr;
  bool ok = false;
  EXPECT_TRUE(queue.Next(&got, &ok));
  EXPECT_EQ(&tag, got);
  // The queue is shut down and then drained until Next returns false, as gRPC requires before a
  // CompletionQueue is destroyed.
  queue.Shutdown();
  while (queue.Next(&got, &ok)) {
  }
  std::vector<grpc::Slice> slices;
  reply->clear();
  // Bytes are copied only for an OK status; on error, reply stays empty. Dump splits the buffer
  // into slices, which are joined in order.
  if (status.ok() && replyBuffer.Dump(&slices).ok()) {
    for (const grpc::Slice& part : slices) {
      reply->append(reinterpret_cast<const char*>(part.begin()), part.size());
    }
  }
  return status;
}

TEST(SchemaContractTest, HeartbeatByMethodPathAnswersTheRegistry) {
  // The service is wired as in ZKMetaImplTest: process 1 as anchor, an empty registry, a deadline
  // table and a lock, all owned by this test.
  zelmark::ProcessDescription anchor;
  anchor.set_process_id(1);
  anchor.set_process_name("anchor");
  zelmark::ProcessDescriptions registry;
  ZKMetaImpl::DeadlineTable deadlines;
  boost::timed_mutex lock;
  ZKMetaImpl service;
  service.Setup(&anchor, &registry, &deadlines, &lock);
  grpc::ServerBuilder builder;
  int port = 0;
  // Port 0 lets the system choose a free port, and BuildAndStart writes it into port. It stays 0
  // if binding failed.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_GT(port, 0);

  // A ProcessDescription by field number: process_id 4242, process_name, and mumble_port 40001.
  std::string request = VarintField(1, 4242) + BytesField(2, "schema client") + VarintField(3, 40001);
  std::string reply;
  grpc::Status status = Call(port, "/zelmark.MetaService/Heartbeat", request, &reply);
  ASSERT_TRUE(status.ok()) << status.error_message();
  // Field 1: map entries {1: process ID, 2: ProcessDescription}.
  std::vector<uint64_t> pids;
  std::string callerName;
  size_t at = 0;
  int number = 0;
  uint64_t value = 0;
  std::string entry;
  // Every top-level field of the reply must be field 1, the map; anything else fails the test.
  while (NextField(reply, &at, &number, &value, &entry)) {
    ASSERT_EQ(1, number);
    size_t inEntry = 0;
    uint64_t key = 0;
    std::string description;
    std::string nested;
    while (NextField(entry, &inEntry, &number, &value, &nested)) {
      if (number == 1) {
        key = value;
      } else if (number == 2) {
        description = nested;
      }
    }
    pids.push_back(key);
    size_t inDescription = 0;
    uint64_t pid = 0;
    std::string name;
    while (NextField(description, &inDescription, &number, &value, &nested)) {
      if (number == 1) {
        pid = value;
      } else if (number == 2) {
        name = nested;
      }
    }
    // Each map key must equal the process_id inside its own description.
    EXPECT_EQ(key, pid);
    if (pid == 4242) {
      callerName = name;
    }
  }
  // Two entries are expected: the anchor, process 1, and the caller, process 4242.
  EXPECT_EQ(2u, pids.size());
  EXPECT_EQ("schema client", callerName);
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(100));
}

TEST(SchemaContractTest, GetDeviceByMethodPathAnswersWithStatuses) {
  // The server is built on the platform's device factory, and Init must succeed before
  // GetMumblePort gives a usable port.
  ZKMumbleServer server(PlatformFactory::GetPlatform()->GetDeviceFactory().get());
  ASSERT_TRUE(server.Init());
  std::string reply;
  // native_usb_identifier (2) left at 0: unsupported.
  std::string requester = BytesField(1, VarintField(1, static_cast<uint64_t>(getpid())));
  grpc::Status status = Call(server.GetMumblePort(), "/zelmark.MumbleService/GetDevice", requester, &reply);
  EXPECT_EQ(grpc::StatusCode::UNIMPLEMENTED, status.error_code());
  EXPECT_EQ(ZKMumbleImpl::UNSUPPORTED_REQUEST_TEXT, status.error_message());
  // Identifier 9 with device type 7 is a supported request, and the expected answer is NOT_FOUND
  // with the not-claimed text.
  status = Call(server.GetMumblePort(), "/zelmark.MumbleService/GetDevice",
                requester + VarintField(2, 9) + VarintField(3, 7), &reply);
  EXPECT_EQ(grpc::StatusCode::NOT_FOUND, status.error_code());
  EXPECT_EQ(ZKMumbleImpl::NOT_CLAIMED_TEXT, status.error_message());
  server.Shutdown();
}

}  // namespace
