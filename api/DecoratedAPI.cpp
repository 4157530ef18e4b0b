/*
 * Carries out the library's internal register-access entries. Each entry runs its work inside
 * ZEL_DECORATED_FRAME, so thrown int codes, bad_alloc and other exceptions come back as return
 * codes. Handle overloads get the device from DeviceFactory::LookUp, device overloads build a
 * UserIntent that lives only for the call, and intent overloads work on the caller's intent.
 * Argument checks throw before any device work; then frames are added to the intent,
 * ZKPipeline::PrepareIntent sizes the packets and ExecuteIntent sends them. FeedbackBytes is the
 * exception: it only serializes the prepared command. Response bytes become caller values through
 * TypeConverter or a byte swap.
 */
#include "api/DecoratedAPI.h"

#include <boost/container/small_vector.hpp>
#include <cstring>
#include <vector>

#include "api/ApiArguments.h"
#include "api/ApiFrame.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/command/Frame.h"
#include "os_indep/command/IntentFactory.h"
#include "os_indep/command/ModbusOperation.h"
#include "os_indep/command/OperationTypes.h"
#include "os_indep/command/OperationalConstraints.h"
#include "os_indep/command/TypeConverter.h"
#include "os_indep/command/UserIntent.h"
#include "os_indep/command/ZKPipeline.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"
#include "os_indep/transport/Connection.h"
#include "os_indep/util/Platform.h"

namespace {

// Handle overloads pass this result on without a null check of their own; a null device is refused
// later, by the SingleFeedback device overload, so argument errors are reported first.
boost::shared_ptr<ZELDev> LookUpDevice(int handle) {
  return DeviceFactory::LookUp(handle);
}

void ThrowIfNullDevice(const boost::shared_ptr<ZELDev>& device) {
  if (!device) {
    throw static_cast<int>(ZELE_NULL_POINTER);
  }
}

// Numeric types only: one-byte types have their own functions.
void ThrowIfNotNumericType(int type) {
  // String and byte types are refused with ZELE_NOT_STRING_TYPE before the general unknown-type
  // check, so ZEL_STRING and ZEL_BYTE never reach TypeToNumBytes here.
  if (type == ZEL_STRING || type == ZEL_BYTE) {
    throw static_cast<int>(ZELE_NOT_STRING_TYPE);
  }
  TypeConverter::ThrowIfUnknownType(type);
}

// Constraints already on the intent are kept; defaults are filled in only when it has none.
void EnsureConstraints(UserIntent* intent) {
  if (intent->GetConstraints() == nullptr) {
    ZKPipeline::SetDefaultConstraints(intent);
  }
}

// Validates, then adds one frame over the caller's buffer, prepares it against the intent's target
// packet size and executes it with no failed-address output. A write sends the 2 x numRegisters
// bytes from bytes; a read copies exactly that many response bytes back (3 registers give 6
// bytes), and any extra reply bytes are ignored.
void SingleFeedback(UserIntent* intent, int direction, int address, int numRegisters, unsigned char* bytes) {
  if (intent == nullptr || bytes == nullptr) {
    throw static_cast<int>(ZELE_NULL_POINTER);
  }
  ModbusOperation::ThrowIfInvalidDirection(direction);
  // Zero or negative register counts fail with ZELE_INVALID_VALUE before constraints or frames are
  // touched.
  if (numRegisters < 1) {
    throw static_cast<int>(ZELE_INVALID_VALUE);
  }
  EnsureConstraints(intent);
  intent->SetDoCompressToArrays(false);
  intent->NewFrame(address, bytes, numRegisters, direction);
  ZKPipeline::PrepareIntent(intent, intent->GetTargetUserMaxNumBytes());
  ZKPipeline::ExecuteIntent(intent, nullptr);
  if (direction == ZEL_READ) {
    int numBytes = 2 * numRegisters;
    // A reply shorter than asked throws ZELE_INCORRECT_NUM_RESPONSE_BYTES before anything is
    // copied from the response.
    if (intent->GetNumResponseDataBytes() < numBytes) {
      throw static_cast<int>(ZELE_INCORRECT_NUM_RESPONSE_BYTES);
    }
    memcpy(bytes, intent->GetResponseDataBytes(), static_cast<size_t>(numBytes));
  }
}

// Builds a call-local intent that borrows the device and already holds default constraints, so the
// intent form's EnsureConstraints leaves them unchanged.
void SingleFeedback(const boost::shared_ptr<ZELDev>& device, int direction, int address, int numRegisters,
                    unsigned char* bytes) {
  ThrowIfNullDevice(device);
  UserIntent intent;
  intent.BorrowDevice(device);
  ZKPipeline::SetDefaultConstraints(&intent);
  SingleFeedback(&intent, direction, address, numRegisters, bytes);
}

// Packs numValues values of valueBytes each into one read of size / 2 registers: a 4-byte type
// with 3 values is 12 bytes, or 6 registers. Up to 64 bytes stay in the small_vector's inline
// storage.
void ReadValues(const boost::shared_ptr<ZELDev>& device, int address, int type, int numValues, double* values) {
  zel::api::ThrowIfCountBelowOne(numValues, "NumValues");
  ThrowIfNotNumericType(type);
  if (values == nullptr) {
    throw static_cast<int>(ZELE_NULL_POINTER);
  }
  int valueBytes = TypeConverter::TypeToNumBytes(type);
  // Filled by the reply before it is read (a short reply throws first).
  boost::container::small_vector<unsigned char, 64> bytes(
      static_cast<size_t>(valueBytes) * static_cast<size_t>(numValues), boost::container::default_init);
  SingleFeedback(device, ZEL_READ, address, static_cast<int>(bytes.size()) / 2, bytes.data());
  // Value i is decoded from offset i x valueBytes.
  for (int i = 0; i < numValues; ++i) {
    values[i] = TypeConverter::BytesToAPIDataValue(bytes.data() + i * valueBytes, type);
  }
}

// Mirrors ReadValues: each double is encoded into its valueBytes slot first, then all slots go out
// as one write frame. This buffer starts zeroed rather than default-initialized.
void WriteValues(const boost::shared_ptr<ZELDev>& device, int address, int type, int numValues,
                 const double* values) {
  zel::api::ThrowIfCountBelowOne(numValues, "NumValues");
  ThrowIfNotNumericType(type);
  if (values == nullptr) {
    throw static_cast<int>(ZELE_NULL_POINTER);
  }
  int valueBytes = TypeConverter::TypeToNumBytes(type);
  boost::container::small_vector<unsigned char, 64> bytes(static_cast<size_t>(valueBytes) *
                                                          static_cast<size_t>(numValues));
  for (int i = 0; i < numValues; ++i) {
    TypeConverter::APIDataValueToBytes(values[i], type, bytes.data() + i * valueBytes);
  }
  SingleFeedback(device, ZEL_WRITE, address, static_cast<int>(bytes.size()) / 2, bytes.data());
}

// Typed values travel big-endian one by one: swapping the whole array would
// also reverse the order of the values.
template <class T>
void ReadTyped(const boost::shared_ptr<ZELDev>& device, int address, int count, T* values) {
  if (values == nullptr) {
    throw static_cast<int>(ZELE_NULL_POINTER);
  }
  // This check runs after the values check, so a null Values with count 0 reports
  // ZELE_NULL_POINTER.
  if (count < 1) {
    throw static_cast<int>(ZELE_INVALID_VALUE);
  }
  // sizeof(T) x count bytes are read as half as many registers, so uint32_t with count 2 is 8
  // bytes, or 4 registers.
  std::vector<unsigned char> bytes(sizeof(T) * static_cast<size_t>(count));
  SingleFeedback(device, ZEL_READ, address, static_cast<int>(bytes.size() / 2), bytes.data());
  for (int i = 0; i < count; ++i) {
    unsigned char swapped[sizeof(T)];
    for (size_t k = 0; k < sizeof(T); ++k) {
      // Byte k of value i comes from the far end of its slot, so reply bytes 0x12 0x34 for a
      // uint16_t give 0x1234 on a little-endian host.
      swapped[k] = bytes[i * sizeof(T) + sizeof(T) - 1 - k];
    }
    memcpy(&values[i], swapped, sizeof(T));
  }
}

// Copies each value's host bytes and lays them into its slot in reverse order, then sends all
// sizeof(T) x count bytes as one write frame. Null values and counts below 1 fail as in ReadTyped.
template <class T>
void WriteTyped(const boost::shared_ptr<ZELDev>& device, int address, int count, const T* values) {
  if (values == nullptr) {
    throw static_cast<int>(ZELE_NULL_POINTER);
  }
  if (count < 1) {
    throw static_cast<int>(ZELE_INVALID_VALUE);
  }
  std::vector<unsigned char> bytes(sizeof(T) * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    unsigned char raw[sizeof(T)];
    memcpy(raw, &values[i], sizeof(T));
    for (size_t k = 0; k < sizeof(T); ++k) {
      bytes[i * sizeof(T) + k] = raw[sizeof(T) - 1 - k];
    }
  }
  SingleFeedback(device, ZEL_WRITE, address, static_cast<int>(bytes.size() / 2), bytes.data());
}

// Works on a copy of the caller's 2 x numRegisters bytes. Any mode other than ZEL_ENDIAN_AS_IS
// reverses the whole copy, not each register, so A B C D becomes D C B A. A write sends the
// reversed copy and leaves Bytes untouched; a read reverses the reply and only then copies it
// back.
void SingleOperationWithEndianness(const boost::shared_ptr<ZELDev>& device, int direction, int address,
                                   int numRegisters, int mode, unsigned char* bytes) {
  if (bytes == nullptr) {
    throw static_cast<int>(ZELE_NULL_POINTER);
  }
  if (numRegisters < 1) {
    throw static_cast<int>(ZELE_INVALID_VALUE);
  }
  int numBytes = 2 * numRegisters;
  bool reverse = mode != ZEL_ENDIAN_AS_IS;
  // The copy also serves as the read buffer, so a read that throws never writes into Bytes.
  std::vector<unsigned char> work(bytes, bytes + numBytes);
  if (reverse && direction == ZEL_WRITE) {
    std::vector<unsigned char> reversed(work.rbegin(), work.rend());
    work.swap(reversed);
  }
  SingleFeedback(device, direction, address, numRegisters, work.data());
  if (direction == ZEL_READ) {
    if (reverse) {
      std::vector<unsigned char> reversed(work.rbegin(), work.rend());
      work.swap(reversed);
    }
    memcpy(bytes, work.data(), static_cast<size_t>(numBytes));
  }
}

// Adds one read frame per address and checks each count as it goes: a count below 1 throws
// ZELE_INVALID_NUM_VALUES while the earlier frames are already on the intent. Constraints are
// ensured only after all frames are added.
void FrameBasedReadBytes(UserIntent* intent, int numFrames, const int* addresses, const int* registerCounts,
                         unsigned char* out) {
  if (intent == nullptr || addresses == nullptr || registerCounts == nullptr || out == nullptr) {
    throw static_cast<int>(ZELE_NULL_POINTER);
  }
  if (numFrames < 1) {
    throw static_cast<int>(ZELE_INVALID_VALUE);
  }
  for (int i = 0; i < numFrames; ++i) {
    if (registerCounts[i] < 1) {
      throw static_cast<int>(ZELE_INVALID_NUM_VALUES);
    }
    intent->NewFrame(addresses[i], registerCounts[i], ZEL_READ);
  }
  EnsureConstraints(intent);
  intent->SetDoCompressToArrays(false);
  ZKPipeline::PrepareIntent(intent, intent->GetTargetUserMaxNumBytes());
  ZKPipeline::ExecuteIntent(intent, nullptr);
  // Every response data byte lands in out, so out must have room for all of them; an empty
  // response copies nothing.
  if (intent->GetNumResponseDataBytes() > 0) {
    memcpy(out, intent->GetResponseDataBytes(), static_cast<size_t>(intent->GetNumResponseDataBytes()));
  }
}

}  // namespace

namespace {

// The values of all frames must fit into the packets one call may send; a
// count beyond that would only have the intent allocate for it. Unknown types
// count one byte here and are refused by the intent's own checks.
void ThrowIfMoreDataThanACallCarries(int numFrames, const int* types, const int* valueCounts, int maxBytes) {
  // Sums the data bytes of frames with a positive count, with a type of unknown size counting one
  // byte per value. For example, counts of 10 for a 4-byte type, 0 for any type and 5 for an
  // unknown type make 45 bytes.
  long long dataBytes = 0;
  for (int i = 0; i < numFrames; ++i) {
    if (valueCounts[i] <= 0) {
      continue;
    }
    int valueBytes = TypeConverter::ValueBytesOrZero(types[i]);
    dataBytes += static_cast<long long>(valueBytes > 0 ? valueBytes : 1) * valueCounts[i];
  }
  // A packet carries maxBytes less the 8-byte header (at least 1), and a call sends at most 65535
  // packets, so maxBytes 64 allows 65535 x 56 = 3669960 data bytes.
  long long perPacket = maxBytes - zel::api::kFeedbackHeaderBytes;
  zel::api::ThrowIfBeyond(dataBytes, zel::api::kMostPacketsPerCall * (perPacket < 1 ? 1 : perPacket),
                          "Data bytes");
}

}  // namespace

// Checks pointers, the frame count and the packet limits first; with maxBytes 64 a packet holds
// (64 - 8) / 4 = 14 frames, so NumFrames may be at most 65535 x 14 = 917490. IntentFactory then
// builds frames from private copies of Types and ValueCounts. New constraints allow feedback and
// chunked feedbacks. PrepareIntent, ExecuteIntent (given FailedAddress) and ParseResponse follow
// in that order.
int eAddresses(UserIntent* intent, int NumFrames, const int* Addresses, const int* Types, const int* Directions,
               const int* ValueCounts, double* Values, int* FailedAddress) {
  ZEL_DECORATED_FRAME({
    if (intent == nullptr || Addresses == nullptr || Types == nullptr || Directions == nullptr ||
        ValueCounts == nullptr || Values == nullptr || FailedAddress == nullptr) {
      return ZELE_NULL_POINTER;
    }
    zel::api::ThrowIfCountBelowOne(NumFrames, "NumFrames");
    int maxBytes = intent->GetTargetUserMaxNumBytes();
    zel::api::ThrowIfMoreFramesThanACallCarries(NumFrames, maxBytes);
    ThrowIfMoreDataThanACallCarries(NumFrames, Types, ValueCounts, maxBytes);
    // Condensing rewrites these; the caller's arrays stay as they were.
    boost::container::small_vector<int, 16> typesCopy(Types, Types + NumFrames);
    boost::container::small_vector<int, 16> numValuesCopy(ValueCounts, ValueCounts + NumFrames);
    IntentFactory::GenerateIntent(NumFrames, Addresses, typesCopy.data(), Directions, numValuesCopy.data(), Values,
                                  intent);
    OperationalConstraints constraints;
    constraints.SetAllowsFeedback(true);
    constraints.SetAllowsChunkedFeedbacks(true);
    // Plain packets only for the family that takes nothing else.
    int deviceType = intent->GetTargetDeviceType();
    if (deviceType == ZEL_dtFINCH || deviceType == ZEL_dtAUK) {
      constraints.SetAllowsSingleDirectionPackets(true);
    }
    intent->SetOperationalConstraints(constraints);
    ZKPipeline::PrepareIntent(intent, intent->GetTargetUserMaxNumBytes());
    ZKPipeline::ExecuteIntent(intent, FailedAddress);
    ZKPipeline::ParseResponse(intent);
    // The intent outlives this call only in the caller's hands: it must not
    // keep pointing at the private copies.
    intent->SetTypes(nullptr);
    intent->SetNumValues(nullptr);
    return 0;
  });
}

// Gives a call-local intent the device with SetDevice and delegates. The inner call's frame turns
// its failures into return codes, which this frame passes back.
int eAddresses(const boost::shared_ptr<ZELDev>& device, int NumFrames, const int* Addresses, const int* Types,
               const int* Directions, const int* ValueCounts, double* Values, int* FailedAddress) {
  ZEL_DECORATED_FRAME({
    ThrowIfNullDevice(device);
    UserIntent intent;
    intent.SetDevice(device);
    return eAddresses(&intent, NumFrames, Addresses, Types, Directions, ValueCounts, Values, FailedAddress);
  });
}

// The count is checked before the handle is looked up, so NumValues below 1 fails without touching
// the device table; ReadValues repeats the check.
int ZEL_ReadValues(int Handle, int Address, int Type, int NumValues, double* Values) {
  ZEL_DECORATED_FRAME({
    zel::api::ThrowIfCountBelowOne(NumValues, "NumValues");
    ReadValues(LookUpDevice(Handle), Address, Type, NumValues, Values);
    return 0;
  });
}

// A null device is reported before any argument error here, whereas the handle form reports
// argument errors first.
int ZEL_ReadValues(const boost::shared_ptr<ZELDev>& device, int Address, int Type, int NumValues, double* Values) {
  ZEL_DECORATED_FRAME({
    ThrowIfNullDevice(device);
    ReadValues(device, Address, Type, NumValues, Values);
    return 0;
  });
}

int ZEL_WriteValues(int Handle, int Address, int Type, int NumValues, const double* Values) {
  ZEL_DECORATED_FRAME({
    zel::api::ThrowIfCountBelowOne(NumValues, "NumValues");
    WriteValues(LookUpDevice(Handle), Address, Type, NumValues, Values);
    return 0;
  });
}

int ZEL_WriteValues(const boost::shared_ptr<ZELDev>& device, int Address, int Type, int NumValues,
                    const double* Values) {
  ZEL_DECORATED_FRAME({
    ThrowIfNullDevice(device);
    WriteValues(device, Address, Type, NumValues, Values);
    return 0;
  });
}

// Value must point to one double; it is written only after the read succeeds.
int ZEL_eReadAddress(const boost::shared_ptr<ZELDev>& device, int Address, int Type, double* Value) {
  return ZEL_ReadValues(device, Address, Type, 1, Value);
}

// The address of the local copy is enough, because the write finishes before this call returns.
int ZEL_eWriteAddress(const boost::shared_ptr<ZELDev>& device, int Address, int Type, double Value) {
  return ZEL_WriteValues(device, Address, Type, 1, &Value);
}

// Defines four entries per type. The device forms check for a null device first. The handle forms
// go straight to ReadTyped or WriteTyped, where the values and count checks come before
// SingleFeedback's null-device check.
#define ZEL_TYPED_ENTRIES(Name, T)                                                                        \
  int ZEL_Read##Name(const boost::shared_ptr<ZELDev>& device, int Address, int Count, T* Values) {        \
    ZEL_DECORATED_FRAME({                                                                                 \
      ThrowIfNullDevice(device);                                                                          \
      ReadTyped(device, Address, Count, Values);                                                          \
      return 0;                                                                                           \
    });                                                                                                   \
  }                                                                                                       \
  int ZEL_Read##Name(int Handle, int Address, int Count, T* Values) {                                     \
    ZEL_DECORATED_FRAME({                                                                                 \
      ReadTyped(LookUpDevice(Handle), Address, Count, Values);                                            \
      return 0;                                                                                           \
    });                                                                                                   \
  }                                                                                                       \
  int ZEL_Write##Name(const boost::shared_ptr<ZELDev>& device, int Address, int Count, const T* Values) { \
    ZEL_DECORATED_FRAME({                                                                                 \
      ThrowIfNullDevice(device);                                                                          \
      WriteTyped(device, Address, Count, Values);                                                         \
      return 0;                                                                                           \
    });                                                                                                   \
  }                                                                                                       \
  int ZEL_Write##Name(int Handle, int Address, int Count, const T* Values) {                              \
    ZEL_DECORATED_FRAME({                                                                                 \
      WriteTyped(LookUpDevice(Handle), Address, Count, Values);                                           \
      return 0;                                                                                           \
    });                                                                                                   \
  }

// A uint16_t count of n moves n registers, and each 32-bit type moves 2n.
ZEL_TYPED_ENTRIES(UINT16, uint16_t)
ZEL_TYPED_ENTRIES(UINT32, uint32_t)
ZEL_TYPED_ENTRIES(INT32, int32_t)
ZEL_TYPED_ENTRIES(FLOAT32, float)

#undef ZEL_TYPED_ENTRIES

int ZEL_SingleOperationWithEndianness(const boost::shared_ptr<ZELDev>& device, int Direction, int Address,
                                      int NumRegisters, int Mode, unsigned char* Bytes) {
  ZEL_DECORATED_FRAME({
    ThrowIfNullDevice(device);
    SingleOperationWithEndianness(device, Direction, Address, NumRegisters, Mode, Bytes);
    return 0;
  });
}

// Bytes and NumRegisters are checked before a null looked-up device is refused.
int ZEL_SingleOperationWithEndianness(int Handle, int Direction, int Address, int NumRegisters, int Mode,
                                      unsigned char* Bytes) {
  ZEL_DECORATED_FRAME({
    SingleOperationWithEndianness(LookUpDevice(Handle), Direction, Address, NumRegisters, Mode, Bytes);
    return 0;
  });
}

// The caller's intent supplies the target and settings; a null intent or Bytes gives
// ZELE_NULL_POINTER.
int ZEL_SingleFeedback(UserIntent* intent, int Direction, int Address, int NumRegisters, unsigned char* Bytes) {
  ZEL_DECORATED_FRAME({
    SingleFeedback(intent, Direction, Address, NumRegisters, Bytes);
    return 0;
  });
}

int ZEL_SingleFeedback(const boost::shared_ptr<ZELDev>& device, int Direction, int Address, int NumRegisters,
                       unsigned char* Bytes) {
  ZEL_DECORATED_FRAME({
    SingleFeedback(device, Direction, Address, NumRegisters, Bytes);
    return 0;
  });
}

int ZEL_SingleFeedback(int Handle, int Direction, int Address, int NumRegisters, unsigned char* Bytes) {
  ZEL_DECORATED_FRAME({
    SingleFeedback(LookUpDevice(Handle), Direction, Address, NumRegisters, Bytes);
    return 0;
  });
}

// Builds a local intent with one zero-filled frame per request, feedback-only constraints,
// transaction id mode ZEL_TRANSACTION_ID_ZERO and unit 1. It prepares the intent against the
// caller's MaxBytes rather than a device's size and serializes the command into out. It returns
// ZELE_FRAMES_OMITTED when preparation kept fewer frames than asked.
int FeedbackBytes(int NumFrames, const int* Addresses, const int* Directions, const int* RegisterCounts,
                  int MaxBytes, unsigned char* out, int* NumFramesBuilt) {
  ZEL_DECORATED_FRAME({
    if (Addresses == nullptr || Directions == nullptr || RegisterCounts == nullptr || out == nullptr) {
      return ZELE_NULL_POINTER;
    }
    if (NumFrames < 1) {
      return ZELE_INVALID_VALUE;
    }
    UserIntent intent;
    for (int i = 0; i < NumFrames; ++i) {
      // An invalid direction throws, and a count below 1 returns ZELE_INVALID_NUM_VALUES; either
      // one ends the call before any bytes reach out.
      IntentFactory::ThrowIfInvalidDirection(Directions[i]);
      if (RegisterCounts[i] < 1) {
        return ZELE_INVALID_NUM_VALUES;
      }
      // Write frames go out with zeros.
      unsigned char* zeros = new unsigned char[2 * static_cast<size_t>(RegisterCounts[i])]();
      // The buffer of 2 x count bytes (10 for 5 registers) is registered with the intent before
      // the Frame is allocated.
      intent.PromiseToDelete(zeros);
      intent.AddFrame(new Frame(Addresses[i], zeros, RegisterCounts[i], Directions[i]));
    }
    OperationalConstraints* constraints = new OperationalConstraints();
    constraints->SetAllowsFeedback(true);
    intent.SetOperationalConstraints(constraints);
    intent.SetTransactionIDMode(ZEL_TRANSACTION_ID_ZERO);
    intent.SetUnitID(1);
    intent.SetDoCompressToArrays(false);
    ZKPipeline::PrepareIntent(&intent, MaxBytes);
    intent.GetCommandBytes(out);
    int built = intent.GetNumFrames();
    if (NumFramesBuilt != nullptr) {
      *NumFramesBuilt = built;
    }
    return built < NumFrames ? ZELE_FRAMES_OMITTED : 0;
  });
}

// Leaves the intent's existing target and constraints in place.
int ZEL_FrameBasedReadBytes(UserIntent* intent, int NumFrames, const int* Addresses, const int* RegisterCounts,
                            unsigned char* out) {
  ZEL_DECORATED_FRAME({
    FrameBasedReadBytes(intent, NumFrames, Addresses, RegisterCounts, out);
    return 0;
  });
}

// Reads through a call-local intent set to the device.
int ZEL_FrameBasedReadBytes(const boost::shared_ptr<ZELDev>& device, int NumFrames, const int* Addresses,
                            const int* RegisterCounts, unsigned char* out) {
  ZEL_DECORATED_FRAME({
    ThrowIfNullDevice(device);
    UserIntent intent;
    intent.SetDevice(device);
    FrameBasedReadBytes(&intent, NumFrames, Addresses, RegisterCounts, out);
    return 0;
  });
}

// An intent without a loaded operation is prepared first, against its connection's user maximum
// packet size; an intent that is already prepared is executed as it stands.
int ZEL_ExecuteUserIntent(UserIntent* intent, int* FailedAddress) {
  ZEL_DECORATED_FRAME({
    if (intent == nullptr) {
      return ZELE_NULL_POINTER;
    }
    if (!intent->HasDeviceOrConnection()) {
      return ZELE_INTENT_NOT_READY;
    }
    if (!intent->HasOperationLoaded()) {
      ZKPipeline::PrepareIntent(intent, intent->GetConnection()->GetDevAttributes().GetUserMaxNumBytes());
    }
    ZKPipeline::ExecuteIntent(intent, FailedAddress);
    return 0;
  });
}
