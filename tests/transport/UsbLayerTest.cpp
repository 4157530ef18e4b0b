/*
 * Tests the ZKUSB layer's mapping of libusb error codes to names and errno, its endpoint table by
 * device type and operation, and what its calls do with a null handle.
 */
#include <errno.h>
#include <gtest/gtest.h>

#include "include/ZelmarkDaq.h"
#include "posix/ZKUSB.h"
#include "support/ThrownCode.h"

namespace {

using zel::test::ThrownCode;

// Each nonzero code makes ZKUSB_libusbError return -1 and set errno. Codes outside the named list
// fall back to ENOSYS: -99 is named LIBUSB_ERROR_OTHER, while -42 is printed as the number itself.
TEST(UsbLayerTest, LibusbErrorsMapToNamesAndErrno) {
  struct Case {
    int code;
    const char* name;
    int error;
  };
  const Case cases[] = {
      {-1, "LIBUSB_ERROR_IO", EIO},
      {-2, "LIBUSB_ERROR_INVALID_PARAM", EINVAL},
      {-3, "LIBUSB_ERROR_ACCESS", EACCES},
      {-4, "LIBUSB_ERROR_NO_DEVICE", ENXIO},
      {-5, "LIBUSB_ERROR_NOT_FOUND", ENOENT},
      {-6, "LIBUSB_ERROR_BUSY", EBUSY},
      {-7, "LIBUSB_ERROR_TIMEOUT", ETIMEDOUT},
      {-8, "LIBUSB_ERROR_OVERFLOW", EOVERFLOW},
      {-9, "LIBUSB_ERROR_PIPE", EPIPE},
      {-10, "LIBUSB_ERROR_INTERRUPTED", EINTR},
      {-11, "LIBUSB_ERROR_NO_MEM", ENOMEM},
      {-12, "LIBUSB_ERROR_NOT_SUPPORTED", ENOSYS},
      {-99, "LIBUSB_ERROR_OTHER", ENOSYS},
      {-42, "-42", ENOSYS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, LibUsbErrorToString(c.code));
    errno = 0;
    EXPECT_EQ(-1, ZKUSB_libusbError(c.code)) << c.code;
    EXPECT_EQ(c.error, errno) << c.code;
  }
  errno = 0;
  // A zero code returns 0 and leaves errno alone.
  EXPECT_EQ(0, ZKUSB_libusbError(0));
  EXPECT_EQ(0, errno);
}

// A positive entry is the endpoint GetEndpoint returns. A negative entry is the code it throws,
// negated, for a type or operation it does not cover. Types 7 and 9 share the write endpoint 0x01
// but use different read and stream endpoints.
TEST(UsbLayerTest, EndpointTable) {
  struct Case {
    ZEL_DeviceType type;
    ZKUSB_TRANSFER_OPERATION operation;
    int endpointOrError;
  };
  const Case cases[] = {
      {7, ZKUSB_WRITE, 0x01},     {7, ZKUSB_READ, 0x82},    {7, ZKUSB_STREAM, 0x83},    {2, ZKUSB_READ, 0x82},
      {13, ZKUSB_STREAM, 0x83},   {9, ZKUSB_WRITE, 0x01},   {9, ZKUSB_READ, 0x81},      {9, ZKUSB_STREAM, 0x82},
      {200, ZKUSB_READ, 0x82},    {204, ZKUSB_WRITE, 0x01}, {200, ZKUSB_STREAM, -1221}, {84, ZKUSB_READ, -1222},
      {1000, ZKUSB_WRITE, -1222}, {0, ZKUSB_READ, -1222},
  };
  for (const Case& c : cases) {
    if (c.endpointOrError > 0) {
      EXPECT_EQ(c.endpointOrError, GetEndpoint(c.type, c.operation)) << c.type << "/" << c.operation;
    } else {
      EXPECT_EQ(-c.endpointOrError, ThrownCode([&] { GetEndpoint(c.type, c.operation); }))
          << c.type << "/" << c.operation;
    }
  }
}

// Each call given a null handle sets errno to EINVAL and moves nothing: the close and both
// transfers return 0, and the packet size falls back to 64.
TEST(UsbLayerTest, NullHandlesMoveNothing) {
  uint8_t bytes[8] = {0};
  errno = 0;
  EXPECT_TRUE(ZKUSB_isNullHandle(nullptr));
  EXPECT_EQ(EINVAL, errno);
  errno = 0;
  EXPECT_EQ(0, ZKUSB_CloseDevice(nullptr));
  EXPECT_EQ(EINVAL, errno);
  errno = 0;
  EXPECT_EQ(0, ZKUSB_DoTransfer(nullptr, 0x01, bytes, 8, 10));
  EXPECT_EQ(EINVAL, errno);
  errno = 0;
  EXPECT_EQ(0, ZKUSB_ReadTO(nullptr, bytes, 8, 10));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(64, GetPacketMaxBytes(nullptr));
}

}  // namespace
