// Replies of a device to feedback (76) and plain (3, 16) Modbus commands:
// header checks, data copy, exception replies with the extended error
// retrieval they trigger, and the re-read after a stale transaction id.
//
// Input: one byte picks the operation, the next bytes its frames; the rest is
// cut into up to four replies, each preceded by its length byte.
#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/command/FeedbackModbusOperation.h"
#include "os_indep/command/Frame.h"
#include "os_indep/command/SingleDirectionModbusOperation.h"
#include "os_indep/command/StandardBuffer.h"
#include "os_indep/command/UserIntent.h"
#include "os_indep/transport/UndecoratedPacketConnection.h"
#include "support/FakeModbusConnection.h"

namespace {

constexpr int kMaxFrames = 4;
constexpr int kMaxReplies = 4;
constexpr int kTransactionID = 5;

void QueueReplies(fuzz::Reader& reader, FakeModbusConnection& connection) {
  for (int i = 0; i < kMaxReplies && !reader.Empty(); ++i) {
    size_t length = reader.Byte();
    connection.QueueReply(reader.Bytes(length));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseSourceTreeFiles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader reader(data, size);
  uint8_t choice = reader.Byte();
  bool plain = choice & 1;
  bool retry = choice & 2;
  int deviceType = plain ? ZEL_dtFINCH : ZEL_dtHERON;
  boost::shared_ptr<FakeModbusConnection> connection =
      boost::make_shared<FakeModbusConnection>(0, deviceType, 1040, 1040);
  connection->SetAutoRespond(false);
  UndecoratedPacketConnection curated(connection);
  std::vector<unsigned char> userData(2048);
  StandardBuffer user(userData.data(), static_cast<int>(userData.size()));
  int failedAddress = 0;
  unsigned char writeBytes[2 * 255] = {0};
  try {
    if (plain) {
      int direction = reader.Byte() & 1;
      int registers = 1 + reader.Byte() % 120;
      int address = reader.Word();
      SingleDirectionModbusOperation operation(kTransactionID, direction, registers, address, 1,
                                               direction == ZEL_WRITE ? writeBytes : nullptr);
      QueueReplies(reader, *connection);
      operation.Execute(&curated, 10, retry, &user, &failedAddress);
    } else {
      UserIntent intent;
      int frames = 1 + reader.Byte() % kMaxFrames;
      for (int i = 0; i < frames; ++i) {
        int direction = reader.Byte() & 1;
        int registers = 1 + reader.Byte() % 100;
        int address = reader.Word();
        if (direction == ZEL_WRITE) {
          intent.AddFrame(new Frame(address, writeBytes, registers, ZEL_WRITE));
        } else {
          intent.AddFrame(new Frame(address, registers, ZEL_READ));
        }
      }
      FeedbackModbusOperation operation(kTransactionID, 0, &intent);
      QueueReplies(reader, *connection);
      operation.Execute(&curated, 10, retry, &user, &failedAddress);
      if (operation.GetNumResponseBytes() > 0) {
        std::vector<unsigned char> response(static_cast<size_t>(operation.GetNumResponseBytes()));
        operation.GetResponseBytes(response.data());
      }
    }
  } catch (int) {
    // Every malformed reply must end as an error code, nothing worse.
  }
  return 0;
}
