/*
 * Checks a packet layout built from SingleOperationComponent leaves inside an
 * OperationComponentCollection, where each leaf pairs a size with a write, a test and a read
 * strategy. SetContext on the collection reaches the strategies whose id matches. Write then lays
 * out the command in tree order, Test walks a response checking echoed fields and throws the
 * failing field's code, and Read copies response-only data into a user buffer. Test advances the
 * response buffer, so it is rewound with Seek before Read. Other tests drive single strategies and
 * the constructor's argument checks directly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "os_indep/command/BufferCopyStrategy.h"
#include "os_indep/command/EchoTestStrategy.h"
#include "os_indep/command/NoIncrementReadStrategy.h"
#include "os_indep/command/NoIncrementWriteStrategy.h"
#include "os_indep/command/NoParseTestStrategy.h"
#include "os_indep/command/NoReadStrategy.h"
#include "os_indep/command/NoTestStrategy.h"
#include "os_indep/command/NoWriteStrategy.h"
#include "os_indep/command/OperationComponentCollection.h"
#include "os_indep/command/RawBufferCopyStrategy.h"
#include "os_indep/command/RawEchoTestStrategy.h"
#include "os_indep/command/ReturnBufferContextStrategy.h"
#include "os_indep/command/ReturnRawBufferContextStrategy.h"
#include "os_indep/command/ReturnRawBufferStrategy.h"
#include "os_indep/command/SingleOperationComponent.h"
#include "os_indep/command/StandardBuffer.h"
#include "os_indep/command/ZeroedBufferStrategy.h"
#include "support/ThrownCode.h"

namespace {

using zel::test::ThrownCode;

using Bytes = std::vector<unsigned char>;

// A small packet: transaction id (2, echoed), unit id (1, echoed), function
// (1, echoed), a command-only payload taken from a buffer context, two
// reserved zero bytes (command only) and a response-only data field.
class PacketTree {
 public:
  // Leaf sizes are 2, 1, 1, 0, 2 and 4. The command takes 9 bytes: the payload leaf has size 0 but
  // copies its whole 3-byte context, and the final data field adds nothing. The response takes 8
  // bytes, because the payload and reserved fields read without advancing, leaving 4 echoed bytes
  // and 4 data bytes.
  PacketTree() {
    root.AddComponent(new SingleOperationComponent(2, new BufferCopyStrategy(0), new EchoTestStrategy(0, 1279),
                                                   new NoReadStrategy()));
    root.AddComponent(new SingleOperationComponent(1, new BufferCopyStrategy(1), new EchoTestStrategy(1, 1282),
                                                   new NoReadStrategy()));
    root.AddComponent(new SingleOperationComponent(1, new RawBufferCopyStrategy(2),
                                                   new RawEchoTestStrategy(2, 1283), new NoReadStrategy()));
    root.AddComponent(new SingleOperationComponent(0, new RawBufferCopyStrategy(3), new NoParseTestStrategy(),
                                                   new NoIncrementReadStrategy()));
    root.AddComponent(new SingleOperationComponent(2, new ZeroedBufferStrategy(), new NoParseTestStrategy(),
                                                   new NoIncrementReadStrategy()));
    root.AddComponent(new SingleOperationComponent(4, new NoIncrementWriteStrategy(), new NoTestStrategy(),
                                                   new ReturnRawBufferStrategy()));
  }
  OperationComponentCollection root;
};

// The command buffer is prefilled with 0xEE, showing that all 9 bytes are overwritten: 0x1234 as
// 12 34, unit 7, function 76, the 3 payload bytes and two zeros.
TEST(OperationComponentTest, CommandIsWrittenInTreeOrderWithBigEndianNumbers) {
  PacketTree tree;
  Bytes payload = {0xAA, 0xBB, 0xCC};
  StandardBuffer payloadBuffer(payload.data(), 3);
  tree.root.SetContext(0, static_cast<unsigned short>(0x1234));
  tree.root.SetContext(1, static_cast<unsigned char>(7));
  tree.root.SetContext(2, static_cast<unsigned char>(76));
  tree.root.SetContext(3, static_cast<Buffer*>(&payloadBuffer));
  tree.root.SetContext(99, 5u);  // nobody's id: ignored

  Bytes command(9, 0xEE);
  StandardBuffer commandBuffer(command.data(), 9);
  tree.root.Write(&commandBuffer);
  EXPECT_EQ(Bytes({0x12, 0x34, 7, 76, 0xAA, 0xBB, 0xCC, 0, 0}), command);

  Bytes response = {0x12, 0x34, 7, 76, 1, 2, 3, 4};
  StandardBuffer responseBuffer(response.data(), 8);
  tree.root.Test(&responseBuffer);
  // Test consumed all 8 response bytes, so Read starts again from offset 0 and copies the last 4
  // bytes into the user buffer.
  EXPECT_EQ(8, responseBuffer.GetInternalOffset());
  responseBuffer.Seek(0);
  Bytes user(4, 0);
  StandardBuffer userBuffer(user.data(), 4);
  tree.root.Read(&responseBuffer, &userBuffer);
  EXPECT_EQ(Bytes({1, 2, 3, 4}), user);
}

// Each row breaks one echoed field, so the code seen is the one given to that field's echo test:
// 1279 for swapped transaction bytes, 1282 for the unit and 1283 for the function. A one-byte
// response is too short for the first field and gives 1268, and a matching response gives 0. Every
// row builds a fresh tree with the same contexts.
TEST(OperationComponentTest, EchoMismatchesThrowTheirFieldsCode) {
  struct Case {
    Bytes response;
    int expectedCode;
  };
  const Case cases[] = {
      {{0x12, 0x34, 7, 76, 0, 0, 0, 0}, 0},
      {{0x34, 0x12, 7, 76, 0, 0, 0, 0}, 1279},
      {{0x12, 0x34, 8, 76, 0, 0, 0, 0}, 1282},
      {{0x12, 0x34, 7, 0xCC, 0, 0, 0, 0}, 1283},
      {{0x12}, 1268},
  };
  for (const Case& c : cases) {
    PacketTree tree;
    tree.root.SetContext(0, static_cast<unsigned short>(0x1234));
    tree.root.SetContext(1, static_cast<unsigned char>(7));
    tree.root.SetContext(2, static_cast<unsigned char>(76));
    Bytes response = c.response;
    StandardBuffer responseBuffer(response.data(), static_cast<int>(response.size()));
    EXPECT_EQ(c.expectedCode, ThrownCode([&] { tree.root.Test(&responseBuffer); }));
  }
}

TEST(OperationComponentTest, ContextsOfEveryTypeAndCountedCopies) {
  // Integers fill a field of any width up to 8 with their low bytes; floats
  // always take 4 bytes.
  Bytes out(2 + 4 + 4, 0);
  StandardBuffer outBuffer(out.data(), static_cast<int>(out.size()));
  // 0x00ABCDEF in a 2-byte field keeps its low bytes CD EF, 0x01020304 fills 4 bytes as 01 02 03
  // 04, and 1.5f gives 3F C0 00 00.
  BufferCopyStrategy shortField(1);
  shortField.SetContext(1, 0x00ABCDEFu);
  shortField.Write(&outBuffer, 2);
  BufferCopyStrategy intField(2);
  intField.SetContext(2, 0x01020304u);
  intField.Write(&outBuffer, 4);
  BufferCopyStrategy floatField(3);
  floatField.SetContext(3, 1.5f);
  floatField.Write(&outBuffer, 4);
  EXPECT_EQ(Bytes({0xCD, 0xEF, 1, 2, 3, 4, 0x3F, 0xC0, 0, 0}), out);

  RawBufferCopyStrategy wide(4);
  wide.SetContext(4, 1u);
  // A 9-byte field is wider than 8, so the raw copy throws 1273.
  EXPECT_EQ(1273, ThrownCode([&] { wide.Write(&outBuffer, 9); }));
  BufferCopyStrategy none(5);
  outBuffer.Seek(0);
  none.Write(&outBuffer, 4);
  EXPECT_EQ(0, outBuffer.GetInternalOffset()) << "no context writes nothing";
  NoWriteStrategy skip;
  // NoWriteStrategy still moves the offset past the field's 3 bytes, leaving their contents as
  // they were.
  skip.Write(&outBuffer, 3);
  EXPECT_EQ(3, outBuffer.GetInternalOffset());

  Bytes response = {1, 2, 3, 4, 5};
  Bytes user(3, 0);
  StandardBuffer responseBuffer(response.data(), 5);
  StandardBuffer userBuffer(user.data(), 3);
  ReturnBufferContextStrategy reversed(6);
  reversed.SetContext(6, static_cast<unsigned char>(3));
  // Context 3 is the count: the first 3 response bytes land in the user buffer in reverse order,
  // and the response buffer moves to offset 3.
  reversed.Read(&responseBuffer, &userBuffer, 0);
  EXPECT_EQ(Bytes({3, 2, 1}), user);
  EXPECT_EQ(Bytes({1, 2, 3, 4, 5}), response) << "the response itself is not reversed";
  ReturnRawBufferContextStrategy counted(7);
  // A float context also serves as the count: 3.0 asks for 3 more bytes from offset 3 of a 5-byte
  // response.
  counted.SetContext(7, 3.0f);
  userBuffer.Seek(0);
  EXPECT_EQ(1268, ThrownCode([&] { counted.Read(&responseBuffer, &userBuffer, 0); })) << "only 2 bytes left";
}

// A null test, write or read strategy, or a negative size, each makes the constructor throw 1273.
TEST(OperationComponentTest, ComponentsNeedAllThreeStrategiesAndASize) {
  EXPECT_EQ(1273, ThrownCode([] {
              SingleOperationComponent c(2, new NoWriteStrategy(), nullptr, new NoReadStrategy());
            }));
  EXPECT_EQ(1273, ThrownCode(
                      [] { SingleOperationComponent c(2, nullptr, new NoTestStrategy(), new NoReadStrategy()); }));
  EXPECT_EQ(1273, ThrownCode([] {
              SingleOperationComponent c(2, new NoWriteStrategy(), new NoTestStrategy(), nullptr);
            }));
  EXPECT_EQ(1273, ThrownCode([] {
              SingleOperationComponent c(-1, new NoWriteStrategy(), new NoTestStrategy(), new NoReadStrategy());
            }));
}

}  // namespace
