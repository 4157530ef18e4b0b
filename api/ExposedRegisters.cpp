// Exported register access: reads and writes by address or name, arrays,
// strings, raw bytes, and the three functions for caller-built feedback
// packets. Each is a thin frame over the internal entries of DecoratedAPI.
#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "api/ApiArguments.h"
#include "api/ApiFrame.h"
#include "api/DecoratedAPI.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/command/CommandMapHooks.h"
#include "os_indep/command/IntentFactory.h"
#include "os_indep/command/ModbusOperation.h"
#include "os_indep/command/OperationTypes.h"
#include "os_indep/command/OperationalConstraints.h"
#include "os_indep/command/TypeConverter.h"
#include "os_indep/command/UserIntent.h"
#include "os_indep/command/ZKPipeline.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/config/ModbusInterpreter.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"
#include "os_indep/transport/Connection.h"
#include "os_indep/util/Platform.h"

namespace {

// This is the largest number of data bytes in one chunk of an array call. Because each value takes
// at least one byte, a chunk never holds more than 510 values, so the buffers below size
// themselves at kMaxChunkBytes + 1 doubles.
constexpr int kMaxChunkBytes = 510;
// This is the smallest MaxBytesPerMBFB that ZEL_AddressesToMBFB accepts after 0 has been replaced
// by the default.
constexpr int kMinMaxPacketBytes = 12;

// Turns a nonzero code into a thrown int so a nested call's failure unwinds the enclosing frame's
// lambda. A code of 0 passes through silently.
void ThrowIfError(int code) {
  if (code != 0) {
    throw code;
  }
}

// A name resolved from the published register map when it can be: that
// path neither throws nor touches anything teardown frees, so it needs no
// frame of its own; otherwise ZEL_NameToAddress, with its frame and codes.
int NameToAddress(const char* name, int* address, int* type) {
  if (name != nullptr && ModbusInterpreter::ResolvePublishedNames(1, &name, address, type)) {
    return 0;
  }
  // A null name skips the map and goes straight to ZEL_NameToAddress.
  return ZEL_NameToAddress(name, address, type);
}

// Register names resolved through the register map; a name that does not
// resolve ends the call with the map's code before any device work.
struct ResolvedNames {
  // The count sizes both vectors, so callers run CheckFrameCall first to reject counts below one.
  // If the published map cannot resolve every name, the full resolver runs, and its nonzero code
  // is thrown.
  ResolvedNames(int count, const char** names)
      : addresses(static_cast<size_t>(count)), types(static_cast<size_t>(count)) {
    if (count < 1 || !ModbusInterpreter::ResolvePublishedNames(count, names, addresses.data(), types.data())) {
      ThrowIfError(ZEL_NamesToAddresses(count, names, addresses.data(), types.data()));
    }
  }
  // A typical call names a few registers: kept on the stack.
  boost::container::small_vector<int, 16> addresses;
  // Holds one type per name, in the same order as addresses, as the map returns them.
  boost::container::small_vector<int, 16> types;
};

// Raw access takes only the connection's lock, not the device's: it may
// slip between the packets of another thread's command, never into one.
template <class Exchange>
int RawExchange(int handle, const void* data, int numBytes, Exchange exchange) {
  // The data pointer is checked before the size, so a null buffer with a zero size yields
  // ZELE_NULL_POINTER.
  if (data == nullptr) {
    return ZELE_NULL_POINTER;
  }
  if (numBytes < 1) {
    return ZELE_INVALID_VALUE;
  }
  boost::shared_ptr<Connection> connection = DeviceFactory::LookUpValid(handle)->GetConnection();
  // The timeout depends on the connection type, not on the handle.
  int timeoutMs = LibraryConfigurations::GetInstance()->GetSendReceiveTimeout(connection->GetConnectionType());
  // CheckOut and CheckIn bracket the exchange. The catch ensures CheckIn runs before any exception
  // leaves, so a failed transfer cannot keep the connection checked out.
  connection->CheckOut();
  try {
    exchange(*connection, timeoutMs);
  } catch (...) {
    connection->CheckIn();
    throw;
  }
  connection->CheckIn();
  // Success is reported once the exchange returns. Byte counts seen inside the exchange do not
  // reach the caller.
  return ZELE_NOERROR;
}

// Everything a frame call can check without allocating: the count, the
// handle, and whether so many frames could ever reach the device. The intent
// then carries the device into eAddresses.
void CheckFrameCall(UserIntent& intent, int handle, int numFrames) {
  // The order matters. The count is rejected first, then the handle is resolved, and only then can
  // the per-call frame limit use that device's maximum byte count.
  zel::api::ThrowIfCountBelowOne(numFrames, "NumFrames");
  intent.SetDeviceByHandle(handle);
  zel::api::ThrowIfMoreFramesThanACallCarries(numFrames, intent.GetTargetUserMaxNumBytes());
}

// Frames that all read, or all write, one value each, on an intent that
// passed CheckFrameCall.
int SameDirectionFrames(UserIntent& intent, int numFrames, const int* addresses, const int* types, int direction,
                        const double* values, int* failedAddress) {
  // Every frame gets the same direction and a count of one, so the caller's array holds exactly
  // numFrames values.
  std::vector<int> directions(static_cast<size_t>(numFrames), direction);
  std::vector<int> counts(static_cast<size_t>(numFrames), 1);
  if (direction == ZEL_READ) {
    // Reads go straight into the caller's array. The const_cast only removes a const this function
    // added, since read callers pass a writable array.
    return eAddresses(&intent, numFrames, addresses, types, directions.data(), counts.data(),
                      const_cast<double*>(values), failedAddress);
  }
  // Writes go from a private copy: the caller's values are const.
  std::vector<double> copy(values, values + numFrames);
  return eAddresses(&intent, numFrames, addresses, types, directions.data(), counts.data(), copy.data(),
                    failedAddress);
}

// A frame of the caller's own packet must fit into one packet on its own.
void ThrowIfFramesBeyondAPacket(int numFrames, const int* types, const int* counts) {
  // The product is formed as a long long so a huge count cannot overflow before the limit check.
  // For example, 8 bytes times 300 values is 2400, which is compared with kLargestPacketBytes.
  for (int i = 0; i < numFrames; ++i) {
    long long valueBytes = 1;
    try {
      // valueBytes stays 1 for a type TypeToNumBytes rejects, so such a frame is measured by its
      // count alone.
      valueBytes = TypeConverter::TypeToNumBytes(types[i]);
    } catch (int) {
      // Unknown types are refused by the intent's own checks.
    }
    zel::api::ThrowIfBeyond(valueBytes * counts[i], zel::api::kLargestPacketBytes, "Frame bytes");
  }
}

// Where the values of an array call live, chunk by chunk: the caller's own
// doubles, or a chunk-sized buffer converted from and to the caller's bytes or
// const values, so that nothing proportional to the count is allocated.
class ArrayValues {
 public:
  // For each chunk, AddressArray calls Chunk before the exchange and ChunkDone only after it
  // succeeds. Here first is the index of the chunk's first value and count is the chunk's length.
  virtual ~ArrayValues() = default;
  virtual double* Chunk(int first, int count) = 0;
  virtual void ChunkDone(int /*first*/, int /*count*/) {}
};

class CallerDoubles : public ArrayValues {
 public:
  explicit CallerDoubles(double* values) : values(values) {}
  // No copying happens: reads land directly in the caller's array at the chunk's offset.
  double* Chunk(int first, int) override { return values + first; }

 private:
  double* values;
};

class CopiedDoubles : public ArrayValues {
 public:
  // Each chunk is copied into a private buffer before the exchange, so the exchange never writes
  // to the caller's const values.
  explicit CopiedDoubles(const double* values) : values(values), chunk(kMaxChunkBytes + 1) {}
  double* Chunk(int first, int count) override {
    std::copy(values + first, values + first + count, chunk.begin());
    return chunk.data();
  }

 private:
  const double* values;
  std::vector<double> chunk;
};

class ReadBytes : public ArrayValues {
 public:
  explicit ReadBytes(char* bytes) : bytes(bytes), chunk(kMaxChunkBytes + 1, 0.0) {}
  // Values are read into the private buffer. ChunkDone keeps the low 8 bits of each one, so 200.0
  // becomes the byte 0xC8.
  double* Chunk(int, int) override { return chunk.data(); }
  void ChunkDone(int first, int count) override {
    for (int i = 0; i < count; ++i) {
      bytes[first + i] = static_cast<char>(static_cast<int>(chunk[static_cast<size_t>(i)]) & 0xFF);
    }
  }

 private:
  char* bytes;
  std::vector<double> chunk;
};

class WrittenBytes : public ArrayValues {
 public:
  explicit WrittenBytes(const char* bytes) : bytes(bytes), chunk(kMaxChunkBytes + 1, 0.0) {}
  // Bytes are widened as signed char, so 0xFF is sent as -1.0. Only the first count slots of the
  // buffer are refilled for each chunk.
  double* Chunk(int first, int count) override {
    for (int i = 0; i < count; ++i) {
      chunk[static_cast<size_t>(i)] = static_cast<signed char>(bytes[first + i]);
    }
    return chunk.data();
  }

 private:
  const char* bytes;
  std::vector<double> chunk;
};

// A fresh set of constraints is allocated on every call. The pointer is handed straight to the
// intent's SetOperationalConstraints and kept nowhere else here.
OperationalConstraints* FeedbackOnly() {
  OperationalConstraints* constraints = new OperationalConstraints();
  constraints->SetAllowsFeedback(true);
  return constraints;
}

int AddressArray(int handle, int address, int type, int numValues, ArrayValues& values, int* failedAddress,
                 int direction) {
  // Checks run in this order: the output pointer, the count, the type, and then the handle. The
  // first failure decides the result.
  if (failedAddress == nullptr) {
    return ZELE_NULL_POINTER;
  }
  if (numValues < 0) {
    return ZELE_INVALID_VALUE;
  }
  TypeConverter::ThrowIfUnknownType(type);
  boost::shared_ptr<ZELDev> device = DeviceFactory::LookUpValid(handle);
  // A zero count still sends one frame with zero values. eAddresses then applies the zero-length
  // mode.
  if (numValues == 0) {
    // One empty frame: refused or ignored as the zero-length mode says.
    double none = 0.0;
    return eAddresses(device, 1, &address, &type, &direction, &numValues, &none, failedAddress);
  }
  int maxBytes = device->GetConnection()->GetDevAttributes().GetUserMaxNumBytes();
  // Reads reserve 8 bytes of the device maximum for overhead and writes reserve 13. The result is
  // capped at kMaxChunkBytes and rounded down to whole registers. For example, a 64-byte maximum
  // reading float32 gives 56 bytes, or 14 values; writing gives 51, rounded to 50, or 12 values.
  int chunkBytes = direction == ZEL_READ ? maxBytes - 8 : maxBytes - 13;
  if (chunkBytes > kMaxChunkBytes) {
    chunkBytes = kMaxChunkBytes;
  }
  chunkBytes -= chunkBytes % 2;
  int valueBytes = TypeConverter::TypeToNumBytes(type);
  int valuesPerChunk = chunkBytes / valueBytes;
  // A device too small for even one value still gets one per packet, which
  // the packet-size check then refuses.
  if (valuesPerChunk < 1) {
    valuesPerChunk = 1;
  }
  // Buffer registers receive every chunk at the same address instead of advancing through the map.
  bool bufferRegister = CommandMapHooks::IsBufferRegister(address);
  int done = 0;
  for (int chunk = 0; done < numValues; ++chunk) {
    int count = numValues - done < valuesPerChunk ? numValues - done : valuesPerChunk;
    // Other registers advance by the chunk's size in registers. For example, 14 float32 values are
    // 56 bytes, so each chunk starts 28 registers after the last.
    int chunkAddress = bufferRegister ? address : address + chunk * (valuesPerChunk * valueBytes) / 2;
    int code =
        eAddresses(device, 1, &chunkAddress, &type, &direction, &count, values.Chunk(done, count), failedAddress);
    // The call stops at the first failing chunk. Earlier chunks have already been transferred, and
    // the failed chunk's ChunkDone is skipped, so ReadBytes copies out only the chunks that
    // succeeded.
    if (code != 0) {
      return code;
    }
    values.ChunkDone(done, count);
    done += count;
  }
  return 0;
}

int ReadAddressString(int handle, int address, char* text) {
  if (text == nullptr) {
    return ZELE_NULL_POINTER;
  }
  // A string register is always read as a full ZEL_STRING_MAX_SIZE values.
  double values[ZEL_STRING_MAX_SIZE] = {0};
  int type = ZEL_STRING;
  int direction = ZEL_READ;
  int count = ZEL_STRING_MAX_SIZE;
  int failedAddress = 0;
  UserIntent intent;
  intent.SetDeviceByHandle(handle);
  ThrowIfError(eAddresses(&intent, 1, &address, &type, &direction, &count, values, &failedAddress));
  // Every character is copied, including any zero bytes before the end. The caller's buffer needs
  // ZEL_STRING_MAX_SIZE + 1 bytes for the terminator written after them.
  for (int i = 0; i < ZEL_STRING_MAX_SIZE; ++i) {
    text[i] = static_cast<char>(static_cast<int>(values[i]) & 0xFF);
  }
  text[ZEL_STRING_MAX_SIZE] = '\0';
  return 0;
}

int WriteAddressString(int handle, int address, const char* text) {
  if (text == nullptr) {
    return ZELE_NULL_POINTER;
  }
  double values[ZEL_STRING_MAX_SIZE] = {0};
  // A nonzero result means the text is longer than ZEL_STRING_MAX_SIZE. That is logged against the
  // handle, and nothing is sent.
  if (TypeConverter::ConvertStringToDoubleArray(text, ZEL_STRING_MAX_SIZE, values)) {
    std::string message = std::string(
                              "ZEL_eWriteAddressString or ZEL_eWriteNameString - ZELE_INVALID_LENGTH due to "
                              "string '") +
                          text + "' of length " + std::to_string(strlen(text)) +
                          " exceeding the max length of ZEL_STRING_MAX_SIZE (" +
                          std::to_string(ZEL_STRING_MAX_SIZE) + ")";
    Logger::GetLogger()->Log(ZEL_ERROR, message, handle);
    return ZELE_INVALID_LENGTH;
  }
  int type = ZEL_STRING;
  int direction = ZEL_WRITE;
  int count = ZEL_STRING_MAX_SIZE;
  int failedAddress = 0;
  UserIntent intent;
  intent.SetDeviceByHandle(handle);
  return eAddresses(&intent, 1, &address, &type, &direction, &count, values, &failedAddress);
}

// Resolves a name to a STRING register: 1312 for another type.
int StringRegisterAddress(const char* name, int* address) {
  int type = -1;
  int code = NameToAddress(name, address, &type);
  if (code != 0) {
    return code;
  }
  // The type check comes after a successful lookup, so a name that does not resolve reports the
  // lookup's own code.
  TypeConverter::ThrowIfNotString(type);
  return 0;
}

}  // namespace

extern "C" {

ZEL_API int ZEL_eAddresses(int Handle, int NumFrames, const int* aAddresses, const int* aTypes,
                           const int* aDirections, const int* aNumValues, double* aValues, int* ErrorAddress) {
  // All six arrays are required. NumFrames below one is refused before the handle is looked up,
  // but unlike the calls below, the per-call frame limit is not checked here.
  ZEL_EXPOSED_FRAME({
    if (aAddresses == nullptr || aTypes == nullptr || aDirections == nullptr || aNumValues == nullptr ||
        aValues == nullptr || ErrorAddress == nullptr) {
      return ZELE_NULL_POINTER;
    }
    zel::api::ThrowIfCountBelowOne(NumFrames, "NumFrames");
    UserIntent intent;
    intent.SetDeviceByHandle(Handle);
    return eAddresses(&intent, NumFrames, aAddresses, aTypes, aDirections, aNumValues, aValues, ErrorAddress);
  });
}

ZEL_API int ZEL_eNames(int Handle, int NumFrames, const char** aNames, const int* aDirections,
                       const int* aNumValues, double* aValues, int* ErrorAddress) {
  ZEL_EXPOSED_FRAME({
    if (aNames == nullptr || aDirections == nullptr || aNumValues == nullptr || aValues == nullptr ||
        ErrorAddress == nullptr) {
      return ZELE_NULL_POINTER;
    }
    UserIntent intent;
    CheckFrameCall(intent, Handle, NumFrames);
    ResolvedNames resolved(NumFrames, aNames);
    return eAddresses(&intent, NumFrames, resolved.addresses.data(), resolved.types.data(), aDirections,
                      aNumValues, aValues, ErrorAddress);
  });
}

ZEL_API int ZEL_eReadAddresses(int Handle, int NumFrames, const int* aAddresses, const int* aTypes,
                               double* aValues, int* ErrorAddress) {
  ZEL_EXPOSED_FRAME({
    if (aAddresses == nullptr || aTypes == nullptr || aValues == nullptr || ErrorAddress == nullptr) {
      return ZELE_NULL_POINTER;
    }
    UserIntent intent;
    CheckFrameCall(intent, Handle, NumFrames);
    return SameDirectionFrames(intent, NumFrames, aAddresses, aTypes, ZEL_READ, aValues, ErrorAddress);
  });
}

ZEL_API int ZEL_eReadNames(int Handle, int NumFrames, const char** aNames, double* aValues, int* ErrorAddress) {
  ZEL_EXPOSED_FRAME({
    if (aNames == nullptr || aValues == nullptr || ErrorAddress == nullptr) {
      return ZELE_NULL_POINTER;
    }
    UserIntent intent;
    CheckFrameCall(intent, Handle, NumFrames);
    ResolvedNames resolved(NumFrames, aNames);
    return SameDirectionFrames(intent, NumFrames, resolved.addresses.data(), resolved.types.data(), ZEL_READ,
                               aValues, ErrorAddress);
  });
}

ZEL_API int ZEL_eWriteAddresses(int Handle, int NumFrames, const int* aAddresses, const int* aTypes,
                                const double* aValues, int* ErrorAddress) {
  ZEL_EXPOSED_FRAME({
    if (aAddresses == nullptr || aTypes == nullptr || aValues == nullptr || ErrorAddress == nullptr) {
      return ZELE_NULL_POINTER;
    }
    UserIntent intent;
    CheckFrameCall(intent, Handle, NumFrames);
    return SameDirectionFrames(intent, NumFrames, aAddresses, aTypes, ZEL_WRITE, aValues, ErrorAddress);
  });
}

ZEL_API int ZEL_eWriteNames(int Handle, int NumFrames, const char** aNames, const double* aValues,
                            int* ErrorAddress) {
  ZEL_EXPOSED_FRAME({
    if (aNames == nullptr || aValues == nullptr || ErrorAddress == nullptr) {
      return ZELE_NULL_POINTER;
    }
    UserIntent intent;
    CheckFrameCall(intent, Handle, NumFrames);
    ResolvedNames resolved(NumFrames, aNames);
    return SameDirectionFrames(intent, NumFrames, resolved.addresses.data(), resolved.types.data(), ZEL_WRITE,
                               aValues, ErrorAddress);
  });
}

ZEL_API int ZEL_eReadAddress(int Handle, int Address, int Type, double* Value) {
  ZEL_EXPOSED_FRAME({
    if (Value == nullptr) {
      return ZELE_NULL_POINTER;
    }
    if (Type == ZEL_STRING || Type == ZEL_BYTE) {
      return ZELE_NOT_STRING_TYPE;
    }
    if (Type == ZEL_UINT64) {
      return ZELE_UNKNOWN_DATA_TYPE;
    }
    TypeConverter::ThrowIfUnknownType(Type);
    return ZEL_eReadAddress(DeviceFactory::LookUp(Handle), Address, Type, Value);
  });
}

ZEL_API int ZEL_eReadName(int Handle, const char* Name, double* Value) {
  // There is no frame of its own: NameToAddress either stays on its non-throwing path or uses
  // ZEL_NameToAddress's frame, and the read then runs in ZEL_eReadAddress's frame. A name that
  // maps to a string register therefore gets ZELE_NOT_STRING_TYPE.
  int address = 0;
  int type = 0;
  int code = NameToAddress(Name, &address, &type);
  if (code != 0) {
    return code;
  }
  return ZEL_eReadAddress(Handle, address, type, Value);
}

ZEL_API int ZEL_eWriteAddress(int Handle, int Address, int Type, double Value) {
  // There is no pointer to check, so type refusal is the only check before the device lookup.
  ZEL_EXPOSED_FRAME({
    if (Type == ZEL_STRING || Type == ZEL_BYTE) {
      return ZELE_NOT_STRING_TYPE;
    }
    if (Type == ZEL_UINT64) {
      return ZELE_UNKNOWN_DATA_TYPE;
    }
    TypeConverter::ThrowIfUnknownType(Type);
    return ZEL_eWriteAddress(DeviceFactory::LookUp(Handle), Address, Type, Value);
  });
}

ZEL_API int ZEL_eWriteName(int Handle, const char* Name, double Value) {
  int address = 0;
  int type = 0;
  int code = NameToAddress(Name, &address, &type);
  if (code != 0) {
    return code;
  }
  return ZEL_eWriteAddress(Handle, address, type, Value);
}

ZEL_API int ZEL_eReadAddressArray(int Handle, int Address, int Type, int NumValues, double* aValues,
                                  int* ErrorAddress) {
  ZEL_EXPOSED_FRAME({
    if (aValues == nullptr) {
      return ZELE_NULL_POINTER;
    }
    CallerDoubles values(aValues);
    return AddressArray(Handle, Address, Type, NumValues, values, ErrorAddress, ZEL_READ);
  });
}

ZEL_API int ZEL_eReadNameArray(int Handle, const char* Name, int NumValues, double* aValues, int* ErrorAddress) {
  ZEL_EXPOSED_FRAME({
    int address = 0;
    int type = 0;
    ThrowIfError(NameToAddress(Name, &address, &type));
    return ZEL_eReadAddressArray(Handle, address, type, NumValues, aValues, ErrorAddress);
  });
}

ZEL_API int ZEL_eWriteAddressArray(int Handle, int Address, int Type, int NumValues, const double* aValues,
                                   int* ErrorAddress) {
  ZEL_EXPOSED_FRAME({
    if (aValues == nullptr) {
      return ZELE_NULL_POINTER;
    }
    CopiedDoubles values(aValues);
    return AddressArray(Handle, Address, Type, NumValues, values, ErrorAddress, ZEL_WRITE);
  });
}

ZEL_API int ZEL_eWriteNameArray(int Handle, const char* Name, int NumValues, const double* aValues,
                                int* ErrorAddress) {
  ZEL_EXPOSED_FRAME({
    int address = 0;
    int type = 0;
    ThrowIfError(NameToAddress(Name, &address, &type));
    return ZEL_eWriteAddressArray(Handle, address, type, NumValues, aValues, ErrorAddress);
  });
}

ZEL_API int ZEL_eReadAddressByteArray(int Handle, int Address, int NumBytes, char* aBytes, int* ErrorAddress) {
  ZEL_EXPOSED_FRAME({
    if (aBytes == nullptr) {
      return ZELE_NULL_POINTER;
    }
    ReadBytes values(aBytes);
    return AddressArray(Handle, Address, ZEL_BYTE, NumBytes, values, ErrorAddress, ZEL_READ);
  });
}

ZEL_API int ZEL_eReadNameByteArray(int Handle, const char* Name, int NumBytes, char* aBytes, int* ErrorAddress) {
  ZEL_EXPOSED_FRAME({
    int address = 0;
    int type = 0;
    ThrowIfError(NameToAddress(Name, &address, &type));
    return ZEL_eReadAddressByteArray(Handle, address, NumBytes, aBytes, ErrorAddress);
  });
}

ZEL_API int ZEL_eWriteAddressByteArray(int Handle, int Address, int NumBytes, const char* aBytes,
                                       int* ErrorAddress) {
  ZEL_EXPOSED_FRAME({
    if (aBytes == nullptr || ErrorAddress == nullptr) {
      return ZELE_NULL_POINTER;
    }
    WrittenBytes values(aBytes);
    return AddressArray(Handle, Address, ZEL_BYTE, NumBytes, values, ErrorAddress, ZEL_WRITE);
  });
}

ZEL_API int ZEL_eWriteNameByteArray(int Handle, const char* Name, int NumBytes, const char* aBytes,
                                    int* ErrorAddress) {
  ZEL_EXPOSED_FRAME({
    int address = 0;
    int type = 0;
    ThrowIfError(NameToAddress(Name, &address, &type));
    return ZEL_eWriteAddressByteArray(Handle, address, NumBytes, aBytes, ErrorAddress);
  });
}

ZEL_API int ZEL_eReadAddressString(int Handle, int Address, char* String) {
  ZEL_EXPOSED_FRAME({ return ReadAddressString(Handle, Address, String); });
}

ZEL_API int ZEL_eReadNameString(int Handle, const char* Name, char* String) {
  ZEL_EXPOSED_FRAME({
    int address = 0;
    ThrowIfError(StringRegisterAddress(Name, &address));
    return ReadAddressString(Handle, address, String);
  });
}

ZEL_API int ZEL_eWriteAddressString(int Handle, int Address, const char* String) {
  ZEL_EXPOSED_FRAME({ return WriteAddressString(Handle, Address, String); });
}

ZEL_API int ZEL_eWriteNameString(int Handle, const char* Name, const char* String) {
  ZEL_EXPOSED_FRAME({
    int address = 0;
    ThrowIfError(StringRegisterAddress(Name, &address));
    return WriteAddressString(Handle, address, String);
  });
}

// Raw transfers bypass the register map and the intent pipeline. RawExchange provides only the
// connection lock.
ZEL_API int ZEL_ReadRaw(int Handle, unsigned char* Data, int NumBytes) {
  ZEL_EXPOSED_FRAME({
    return RawExchange(Handle, Data, NumBytes, [&](Connection& connection, int timeoutMs) {
      int numRead = 0;
      // The count of bytes actually read is not passed back, so success only means ReadBytes
      // returned.
      connection.ReadBytes(Data, NumBytes, &numRead, timeoutMs);
    });
  });
}

ZEL_API int ZEL_WriteRaw(int Handle, const unsigned char* Data, int NumBytes) {
  ZEL_EXPOSED_FRAME({
    return RawExchange(Handle, Data, NumBytes, [&](Connection& connection, int timeoutMs) {
      connection.WriteBytes(Data, NumBytes, timeoutMs);
    });
  });
}

ZEL_API int ZEL_AddressesToMBFB(int MaxBytesPerMBFB, const int* aAddresses, const int* aTypes,
                                const int* aWriteReads, const int* aNumValues, const double* aValues,
                                int* NumFrames, unsigned char* aMBFBCommand) {
  ZEL_EXPOSED_FRAME({
    int maxBytes = MaxBytesPerMBFB == 0 ? ZEL_DEFAULT_MAX_PACKET_BYTES : MaxBytesPerMBFB;
    if (maxBytes < kMinMaxPacketBytes) {
      return ZELE_MAX_BYTES_TOO_SMALL;
    }
    if (aAddresses == nullptr || aTypes == nullptr || aWriteReads == nullptr || aNumValues == nullptr ||
        aValues == nullptr || NumFrames == nullptr || aMBFBCommand == nullptr) {
      return ZELE_NULL_POINTER;
    }
    int numFrames = *NumFrames;
    zel::api::ThrowIfCountBelowOne(numFrames, "NumFrames");
    zel::api::ThrowIfMoreFramesThanAPacketCarries(numFrames);
    ThrowIfFramesBeyondAPacket(numFrames, aTypes, aNumValues);
    std::vector<int> types(aTypes, aTypes + numFrames);
    std::vector<int> counts(aNumValues, aNumValues + numFrames);
    size_t totalValues = 0;
    for (int count : counts) {
      // Negative counts contribute no values, so only the values claimed by positive counts are
      // copied. For example, counts {2, -1, 3} copy 5 values.
      if (count > 0) {
        totalValues += static_cast<size_t>(count);
      }
    }
    std::vector<double> values(aValues, aValues + totalValues);
    values.push_back(0.0);
    UserIntent intent;
    IntentFactory::GenerateIntent(numFrames, aAddresses, types.data(), aWriteReads, counts.data(), values.data(),
                                  &intent);
    intent.SetOperationalConstraints(FeedbackOnly());
    intent.SetTransactionIDMode(ZEL_TRANSACTION_ID_ZERO);
    intent.SetUnitID(1);
    intent.SetDoCompressToArrays(false);
    ZKPipeline::PrepareIntent(&intent, maxBytes);
    ModbusOperation* operation = intent.GetOperation();
    // A first frame too large for the packet on its own: nothing is written.
    if (operation != nullptr &&
        (operation->GetNumCommandBytes() > maxBytes || operation->GetNumExpectedResponseBytes() > maxBytes)) {
      return ZELE_PACKET_SIZE_TOO_LARGE;
    }
    intent.GetCommandBytes(aMBFBCommand);
    int built = intent.GetNumFrames();
    if (built < numFrames) {
      *NumFrames = built;
      return ZELE_FRAMES_OMITTED;
    }
    return 0;
  });
}

ZEL_API int ZEL_MBFBComm(int Handle, unsigned char UnitID, unsigned char* aMBFB, int* ErrorAddress) {
  ZEL_EXPOSED_FRAME({
    if (aMBFB == nullptr || ErrorAddress == nullptr) {
      return ZELE_NULL_POINTER;
    }
    UserIntent intent;
    intent.SetDeviceByHandle(Handle);
    int packetMax = intent.GetConnection()->GetDevAttributes().GetPacketMaxNumBytes();
    if (aMBFB[7] == ZEL_FEEDBACK_FUNCTION) {
      // The caller's buffer holds at most the device's packet size: a length
      // field claiming more would have the frames read beyond it.
      int totalLength = 0;
      IntentFactory::ParseFeedbackHeader(aMBFB, &totalLength);
      if (totalLength > packetMax) {
        return ZELE_PACKET_SIZE_TOO_LARGE;
      }
    }
    IntentFactory::GenerateIntent(aMBFB, &intent);
    intent.SetOperationalConstraints(FeedbackOnly());
    intent.SetUnitID(UnitID);
    intent.SetDoCompressToArrays(false);
    ZKPipeline::PrepareIntent(&intent, intent.GetTargetUserMaxNumBytes());
    ZKPipeline::ExecuteIntent(&intent, ErrorAddress);
    ModbusOperation* operation = intent.GetOperation();
    if (operation->GetNumResponseBytes() > packetMax) {
      return ZELE_PACKET_SIZE_TOO_LARGE;
    }
    operation->GetResponseBytes(aMBFB);
    return 0;
  });
}

ZEL_API int ZEL_UpdateValues(const unsigned char* aMBFBResponse, const int* aTypes, const int* aWriteReads,
                             const int* aNumValues, int NumFrames, double* aValues) {
  ZEL_EXPOSED_FRAME({
    if (aMBFBResponse == nullptr || aTypes == nullptr || aWriteReads == nullptr || aNumValues == nullptr ||
        aValues == nullptr) {
      return ZELE_NULL_POINTER;
    }
    zel::api::ThrowIfCountBelowOne(NumFrames, "NumFrames");
    zel::api::ThrowIfMoreFramesThanAPacketCarries(NumFrames);
    ThrowIfFramesBeyondAPacket(NumFrames, aTypes, aNumValues);
    std::vector<int> types(aTypes, aTypes + NumFrames);
    std::vector<int> counts(aNumValues, aNumValues + NumFrames);
    UserIntent intent;
    IntentFactory::GenerateIntent(NumFrames, types.data(), aWriteReads, counts.data(), aValues, &intent);
    if (aMBFBResponse[7] != ZEL_FEEDBACK_FUNCTION) {
      intent.SetDataBytesViaFeedbackResponseBytes(aMBFBResponse);  // logs and throws 1253
    }
    // Never take more bytes from the caller's response than the frames read:
    // the length field alone could point past its end.
    int expectedDataBytes = 0;
    for (int i = 0; i < NumFrames; ++i) {
      if (aWriteReads[i] == ZEL_READ) {
        expectedDataBytes += intent.GetNumBytes(i);
      }
    }
    int reported = aMBFBResponse[4] * 256 + aMBFBResponse[5] - 2;
    if (reported < 0) {
      return ZELE_LENGTH_ERR;
    }
    intent.SetResponseDataBytes(aMBFBResponse + ZEL_MODBUS_HEADER_BYTES,
                                reported < expectedDataBytes ? reported : expectedDataBytes);
    ZKPipeline::ParseResponse(&intent);
    return 0;
  });
}

}  // extern "C"
