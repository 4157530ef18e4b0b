/*
 * Tests the cursor-based byte buffers. StandardBuffer reads and writes host-order values at an
 * internal offset that each access advances. TransitionBuffer wraps raw bytes or a borrowed
 * StandardBuffer and reverses each value's bytes into big-endian device order. Overruns throw 1268
 * and unusable lengths throw 1269; ThrownCode turns a throw into its code, or 0 when none is
 * thrown.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "os_indep/command/StandardBuffer.h"
#include "os_indep/command/TransitionBuffer.h"
#include "support/ThrownCode.h"

namespace {

using zel::test::ThrownCode;

TEST(BufferTest, HostOrderRoundTripOfEveryValueType) {
  StandardBuffer buffer(64);
  buffer.Write(static_cast<short>(-2));
  buffer.Write(static_cast<unsigned short>(0xBEEF));
  buffer.Write(static_cast<unsigned char>(0xA5));
  buffer.Write(1.5f);
  buffer.Write(-123456);
  buffer.Write(4000000000u);
  buffer.Write(-5000000000LL);
  buffer.Write(2.25);
  EXPECT_EQ(2 + 2 + 1 + 4 + 4 + 4 + 8 + 8, buffer.GetInternalOffset());
  buffer.Seek(0);
  EXPECT_EQ(-2, buffer.ReadShort());
  EXPECT_EQ(0xBEEF, buffer.ReadUnsignedShort());
  EXPECT_EQ(0xA5, buffer.ReadByte());
  EXPECT_FLOAT_EQ(1.5f, buffer.ReadFloat());
  EXPECT_EQ(-123456, buffer.ReadInt());
  EXPECT_EQ(4000000000u, buffer.ReadUnsignedInt());
  EXPECT_EQ(-5000000000LL, buffer.ReadLongLong());
  EXPECT_DOUBLE_EQ(2.25, buffer.ReadDouble());
  // The eight values take 2+2+1+4+4+4+8+8 = 33 bytes, leaving 31 of 64 after reading them back.
  EXPECT_EQ(64 - 33, buffer.GetBytesRemaining());
}

TEST(BufferTest, BigEndianLayerReadsAndWritesDeviceOrder) {
  unsigned char device[] = {0x12, 0x34, 0x3F, 0xC0, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                            0xFE, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02};
  TransitionBuffer reader(TransitionBuffer::READ_REVERSE, device, sizeof(device));
  // Each value is read most significant byte first: 12 34 gives 0x1234, 3F C0 00 00 is 1.5f and FF
  // FF FF FE is -2. The last eight bytes consume all 18.
  EXPECT_EQ(0x1234, reader.ReadUnsignedShort());
  EXPECT_FLOAT_EQ(1.5f, reader.ReadFloat());
  EXPECT_EQ(-2, reader.ReadInt());
  EXPECT_EQ(0x0000000100000002ULL, reader.ReadUnsignedLong());
  EXPECT_EQ(0, reader.GetBytesRemaining());
  EXPECT_EQ(1268, ThrownCode([&] { reader.ReadByte(); }));

  unsigned char out[18] = {0};
  TransitionBuffer writer(TransitionBuffer::WRITE_REVERSE, out, sizeof(out));
  writer.Write(static_cast<unsigned short>(0x1234));
  writer.Write(1.5f);
  writer.Write(-2);
  writer.Write(static_cast<long long>(0x0000000100000002LL));
  // Writing the same values in WRITE_REVERSE mode must reproduce the device bytes exactly.
  EXPECT_EQ(0, memcmp(device, out, sizeof(out)));

  // Spans are reversed as a whole in both directions.
  unsigned char span[] = {1, 2, 3, 4};
  unsigned char written[4] = {0};
  TransitionBuffer spanWriter(TransitionBuffer::WRITE_REVERSE, written, 4);
  spanWriter.Write(span, 4);
  EXPECT_EQ(std::vector<unsigned char>({4, 3, 2, 1}), std::vector<unsigned char>(written, written + 4));
  TransitionBuffer spanReader(TransitionBuffer::READ_REVERSE, written, 4);
  unsigned char back[4];
  spanReader.ReadInto(back, 4);
  EXPECT_EQ(0, memcmp(span, back, 4));

  // A borrowed inner buffer shares its cursor with the layer.
  StandardBuffer inner(device, sizeof(device));
  inner.AdvanceCursor(2);
  // The view reads at inner's cursor, byte 2, and advances that shared cursor by the four float
  // bytes to 6.
  TransitionBuffer view(TransitionBuffer::READ_REVERSE, &inner);
  EXPECT_FLOAT_EQ(1.5f, view.ReadFloat());
  EXPECT_EQ(6, inner.GetInternalOffset());
}

TEST(BufferTest, OverrunsAndBadLengthsHaveTheirCodes) {
  unsigned char bytes[3] = {1, 2, 3};
  StandardBuffer buffer(bytes, 3);
  // The first read takes bytes 0 and 1, leaving one byte.
  EXPECT_EQ(0, ThrownCode([&] { buffer.ReadShort(); }));
  EXPECT_EQ(1268, ThrownCode([&] { buffer.ReadShort(); })) << "one byte left";
  EXPECT_EQ(2, buffer.GetInternalOffset()) << "a refused read leaves the cursor";
  EXPECT_EQ(1268, ThrownCode([&] { buffer.Write(7); }));
  EXPECT_EQ(1268, ThrownCode([&] { buffer.ReadArray(2); }));
  // Seeking to the length itself is refused here, though the empty buffer below accepts Seek(0).
  EXPECT_EQ(1268, ThrownCode([&] { buffer.Seek(3); }));
  EXPECT_EQ(1268, ThrownCode([&] { buffer.Seek(-1); }));
  buffer.AdvanceCursor(-5);  // unchecked by itself, caught by the next access
  EXPECT_EQ(1268, ThrownCode([&] { buffer.ReadByte(); }));
  // Valid indices run 0..2. CheckLength refuses a length past the end, and also zero on this
  // buffer, while the empty buffer accepts zero.
  EXPECT_EQ(1268, ThrownCode([&] { buffer.CheckIndex(3); }));
  EXPECT_EQ(0, ThrownCode([&] { buffer.CheckIndex(2); }));
  EXPECT_EQ(1268, ThrownCode([&] { buffer.CheckLength(4); }));
  EXPECT_EQ(1268, ThrownCode([&] { buffer.CheckLength(0); }));
  EXPECT_EQ(1268, ThrownCode([&] { buffer.Slice(2, 4); }));

  StandardBuffer empty(nullptr, 0);
  EXPECT_EQ(0, ThrownCode([&] { empty.Seek(0); }));
  EXPECT_EQ(0, ThrownCode([&] { empty.CheckLength(0); }));
  EXPECT_EQ(1269, ThrownCode([] { StandardBuffer negative(nullptr, -1); }));
  EXPECT_EQ(1269, ThrownCode([&] { TransitionBuffer zero(1, bytes, 0); }));
  TransitionBuffer reader(TransitionBuffer::READ_REVERSE, bytes, 3);
  unsigned char out[4];
  EXPECT_EQ(1269, ThrownCode([&] { reader.ReadInto(out, 0); }));
  EXPECT_EQ(1268, ThrownCode([&] { reader.ReadInto(out, 4); }));
  // Three bytes cannot supply a four-byte int.
  EXPECT_EQ(1268, ThrownCode([&] { reader.ReadInt(); }));
}

TEST(BufferTest, AllocateSliceCompareAndViews) {
  unsigned char bytes[] = {9, 8, 7, 6};
  StandardBuffer buffer(bytes, 4);
  // The end is excluded, so 1..3 holds the bytes 8 and 7.
  std::unique_ptr<Buffer> slice = buffer.Slice(1, 3);
  EXPECT_EQ(2, slice->GetLength());
  EXPECT_EQ(8, slice->ReadByte());

  std::unique_ptr<Buffer> view = buffer.ReadBuffer(2);
  // The view starts at the cursor, offset 0 here, and moves the cursor by 2.
  EXPECT_EQ(bytes, view->GetAsArray()) << "a view does not copy";
  EXPECT_EQ(2, buffer.GetInternalOffset());

  buffer.Allocate();
  EXPECT_TRUE(buffer.OwnsData());
  bytes[0] = 0;
  EXPECT_EQ(9, buffer.GetAsArray()[0]) << "the private copy is independent";

  unsigned char same[] = {9, 8, 7, 6};
  StandardBuffer other(same, 4);
  // Compare looks at whole contents, not the cursor, which stands at 2 here; a shorter other gives
  // -1.
  EXPECT_EQ(0, buffer.Compare(&other));
  StandardBuffer shorter(same, 3);
  EXPECT_EQ(-1, buffer.Compare(&shorter));

  StandardBuffer target(6);
  target.Write(static_cast<unsigned char>(1));
  target.Write(&other);
  EXPECT_EQ(5, target.GetInternalOffset());
  // Copying other's 4 bytes after one byte leaves 1 of 6 free, too few for a second copy.
  EXPECT_EQ(1268, ThrownCode([&] { target.Write(&other); }));
}

}  // namespace
