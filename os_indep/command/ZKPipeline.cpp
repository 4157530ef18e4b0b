#include "os_indep/command/ZKPipeline.h"

#include <boost/optional.hpp>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/command/ChunkedFeedbacks.h"
#include "os_indep/command/CommandMapHooks.h"
#include "os_indep/command/DemoModbusOperation.h"
#include "os_indep/command/FeedbackModbusOperation.h"
#include "os_indep/command/Frame.h"
#include "os_indep/command/IntentSplitter.h"
#include "os_indep/command/OperationTypes.h"
#include "os_indep/command/OperationalConstraints.h"
#include "os_indep/command/SimulatedFeedback.h"
#include "os_indep/command/SingleDirectionModbusOperation.h"
#include "os_indep/command/StandardBuffer.h"
#include "os_indep/command/TransactionIDGenerator.h"
#include "os_indep/command/TransitionBuffer.h"
#include "os_indep/command/TypeConverter.h"
#include "os_indep/command/UserIntent.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"
#include "os_indep/transport/Connection.h"
#include "os_indep/transport/PaddedPacketConnection.h"
#include "os_indep/transport/UndecoratedPacketConnection.h"

namespace {

bool TakesOnlyPlainModbus(int deviceType) {
  return deviceType == ZEL_dtFINCH || deviceType == ZEL_dtAUK;
}

// Holds the device's command lock for the whole command; on leaving, the
// pending flag is cleared before the lock is given back. The intent keeps the
// device alive for the whole command.
class DeviceCommandLock {
 public:
  explicit DeviceCommandLock(ZELDev* device) : device(device) {
    if (this->device) {
      this->device->CheckOut();
    }
  }
  ~DeviceCommandLock() {
    if (device) {
      device->NotifyOperationComplete();
      device->CheckIn();
    }
  }
  DeviceCommandLock(const DeviceCommandLock&) = delete;
  DeviceCommandLock& operator=(const DeviceCommandLock&) = delete;

 private:
  ZELDev* device;
};

// One big-endian value of the response on this host, as the reversing
// buffer reads it: one load and a byte swap.
template <class T>
double ReadReversed(const unsigned char* at) {
  T value;
  if constexpr (sizeof(T) == 1) {
    value = static_cast<T>(*at);
  } else {
    using Bits =
        std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
    Bits bits;
    memcpy(&bits, at, sizeof(bits));
    if constexpr (sizeof(T) == 2) {
      bits = __builtin_bswap16(bits);
    } else if constexpr (sizeof(T) == 4) {
      bits = __builtin_bswap32(bits);
    } else {
      bits = __builtin_bswap64(bits);
    }
    memcpy(&value, &bits, sizeof(value));
  }
  return static_cast<double>(value);
}

// One read frame: count values of type T (then pad bytes) from *cursor
// into the caller's values from valueIndex on, moving *cursor past them;
// false, and nothing done, when the bytes up to end do not hold them.
template <class T>
bool DecodeFrame(const unsigned char** cursor, const unsigned char* end, int count, int pad, UserIntent* intent,
                 int valueIndex) {
  if (static_cast<long long>(sizeof(T)) * count + pad > end - *cursor) {
    return false;
  }
  const unsigned char* at = *cursor;
  for (int k = 0; k < count; ++k) {
    intent->UpdateUserDataValueAt(valueIndex + k, ReadReversed<T>(at));
    at += sizeof(T);
  }
  *cursor = at + pad;
  return true;
}

// Decodes every read frame's values straight from the response, in one pass
// over the frames. At a frame it cannot decode (too few bytes left, an
// unknown type, a negative count) it returns false and the buffer's way,
// with its errors, decides: that way writes the same values again for the
// frames before, so what was written here makes no difference.
bool DecodeWholeResponse(const unsigned char* bytes, int numBytes, UserIntent* intent, int numFrames) {
  const int* types = intent->GetTypesArray();
  const int* counts = intent->GetNumValuesArray();
  if (types == nullptr || counts == nullptr) {
    return false;
  }
  // The frames' directions straight from the intent's frames (no virtual
  // call or range check per frame); a count beyond them, which no operation
  // reports, asks GetDirection and fails as it did.
  int numStored = intent->GetNumStoredFrames();
  auto direction = [intent, numStored](int frame) {
    return frame < numStored ? intent->StoredFrame(frame).GetDirection() : intent->GetDirection(frame);
  };
  const unsigned char* cursor = bytes;
  const unsigned char* end = bytes + numBytes;
  int firstValue = 0;
  for (int frame = 0; frame < numFrames; ++frame) {
    int count = counts[frame];
    if (count < 0) {
      return false;
    }
    int valueIndex = firstValue;
    firstValue += count;
    if (direction(frame) == ZEL_WRITE) {
      continue;
    }
    // The type is looked at once per frame, not once per value.
    bool decoded;
    switch (types[frame]) {
      case ZEL_FLOAT32:
        decoded = DecodeFrame<float>(&cursor, end, count, 0, intent, valueIndex);
        break;
      case ZEL_UINT32:
        decoded = DecodeFrame<unsigned int>(&cursor, end, count, 0, intent, valueIndex);
        break;
      case ZEL_INT32:
        decoded = DecodeFrame<int>(&cursor, end, count, 0, intent, valueIndex);
        break;
      case ZEL_UINT16:
        decoded = DecodeFrame<unsigned short>(&cursor, end, count, 0, intent, valueIndex);
        break;
      case ZEL_UINT64:
        decoded = DecodeFrame<uint64_t>(&cursor, end, count, 0, intent, valueIndex);
        break;
      case ZEL_STRING:
      case ZEL_BYTE:
        // An odd count of one-byte values is padded to whole registers.
        decoded = DecodeFrame<unsigned char>(&cursor, end, count, count % 2, intent, valueIndex);
        break;
      default:
        decoded = false;
        break;
    }
    if (!decoded) {
      return false;
    }
  }
  return true;
}

class ConnectionCheckOut {
 public:
  explicit ConnectionCheckOut(Connection* connection) : connection(connection) { connection->CheckOut(); }
  ~ConnectionCheckOut() { connection->CheckIn(); }
  ConnectionCheckOut(const ConnectionCheckOut&) = delete;
  ConnectionCheckOut& operator=(const ConnectionCheckOut&) = delete;

 private:
  Connection* connection;
};

}  // namespace

void ZKPipeline::SetDefaultConstraints(UserIntent* intent) {
  OperationalConstraints constraints;
  constraints.SetAllowsFeedback(true);
  constraints.SetAllowsChunkedFeedbacks(true);
  constraints.SetAllowsSingleDirectionPackets(true);
  intent->SetOperationalConstraints(constraints);
}

void ZKPipeline::PrepareIntent(UserIntent* intent, int maxBytes) {
  if (intent->IsIgnoredIntent()) {
    return;
  }
  if (!intent->IsPreparable()) {
    throw static_cast<int>(ZELE_INTENT_NOT_READY);
  }
  int type = GetOperationType(intent);
  TransactionIDGenerator generator(intent->GetTransactionIDMode());
  CompressIntentAndCreateOperation(type, generator, intent, maxBytes);
}

int ZKPipeline::GetOperationType(UserIntent* intent) {
  if (intent->IsDemoMode()) {
    return ZEL_OPERATION_DEMO;
  }
  const OperationalConstraints* constraints = intent->GetConstraints();
  if (constraints == nullptr) {
    throw static_cast<int>(ZELE_INTENT_NOT_READY);
  }
  bool hasTarget = intent->HasDeviceOrConnection();
  bool feedbackPossible = constraints->AllowsFeedback();
  if (!feedbackPossible && hasTarget) {
    feedbackPossible = intent->TargetConnection()->SupportsFeedback();
  }
  bool deviceTakesFeedback = hasTarget && !TakesOnlyPlainModbus(intent->GetTargetDeviceType());

  bool feedback;
  if (constraints->AllowsSingleDirectionPackets() && !constraints->AllowsFeedback()) {
    feedback = false;
  } else if (!hasTarget || deviceTakesFeedback) {
    feedback = constraints->AllowsFeedback() ||
               (!constraints->AllowsFeedback() && !constraints->AllowsSingleDirectionPackets());
  } else if (constraints->AllowsSingleDirectionPackets()) {
    // A device that takes only plain Modbus packets.
    feedback = false;
  } else {
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }

  if (feedback) {
    if (!feedbackPossible) {
      throw static_cast<int>(ZELE_UNKNOWN_ERROR);
    }
    return constraints->AllowsChunkedFeedbacks() ? ZEL_OPERATION_CHUNKED_FEEDBACKS : ZEL_OPERATION_FEEDBACK;
  }
  if (!constraints->AllowsSingleDirectionPackets()) {
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
  return intent->GetNumFrames() > 1 ? ZEL_OPERATION_SIMULATED_FEEDBACK : ZEL_OPERATION_SINGLE_DIRECTION;
}

ModbusOperation* ZKPipeline::CompressIntentAndCreateOperation(int type, TransactionIDGenerator& generator,
                                                              UserIntent* intent, int maxBytes) {
  intent->ConditionalCompressToArrays(type);
  // One frame is always one packet: the splitter would take frame 0 alone
  // whatever its size (the packet-size check then refuses one too large),
  // so it is not run for it.
  if (intent->GetNumFrames() == 1 && (type == ZEL_OPERATION_FEEDBACK || type == ZEL_OPERATION_CHUNKED_FEEDBACKS)) {
    return intent->EmplaceOperation<FeedbackModbusOperation>(generator.Next(), 0, intent, 0, 0);
  }
  switch (type) {
    case ZEL_OPERATION_FEEDBACK: {
      // Frames beyond the first packet are not part of the operation; the
      // intent's frame count then reports what was taken. The splitter only
      // says where the first packet ends: the operation copies those frames
      // itself, so no partial intent is built.
      IntentSplitter splitter(intent, maxBytes);
      int first = 0;
      int last = 0;
      splitter.NextRange(&first, &last);
      return intent->EmplaceOperation<FeedbackModbusOperation>(generator.Next(), 0, intent, first, last);
    }
    case ZEL_OPERATION_CHUNKED_FEEDBACKS: {
      // An intent that fits one packet is one piece, and the operation of a
      // single piece is that piece's feedback packet: it is built without
      // the chunking wrapper around it, which would only pass every call on.
      IntentSplitter splitter(intent, maxBytes);
      if (splitter.HasNext()) {
        int first = 0;
        int last = 0;
        splitter.NextRange(&first, &last);
        if (!splitter.HasNext()) {
          return intent->EmplaceOperation<FeedbackModbusOperation>(generator.Next(), 0, intent, first, last);
        }
      }
      return intent->EmplaceOperation<ChunkedFeedbacks>(generator, intent, maxBytes);
    }
    case ZEL_OPERATION_SINGLE_DIRECTION: {
      const Frame* frame = intent->GetFrame(0);
      const unsigned char* bytes = frame->GetDirection() == ZEL_WRITE ? frame->GetBytesValuesPointer() : nullptr;
      return intent->EmplaceOperation<SingleDirectionModbusOperation>(
          generator.Next(), frame->GetDirection(), frame->GetNumRegisters(), frame->GetAddress(),
          intent->GetUnitID(), bytes);
    }
    case ZEL_OPERATION_SIMULATED_FEEDBACK:
      return intent->EmplaceOperation<SimulatedFeedback>(generator, intent);
    case ZEL_OPERATION_DEMO:
      return intent->EmplaceOperation<DemoModbusOperation>(intent);
    default:
      throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
}

void ZKPipeline::ExecuteIntent(UserIntent* intent, int* errorAddress) {
  if (intent->IsIgnoredIntent()) {
    return;
  }
  DeviceCommandLock commandLock(intent->HasDevice() ? intent->GetDevicePointer() : nullptr);

  if (!intent->HasDeviceOrConnection()) {
    Logger::GetLogger()->Log(ZEL_ERROR, "ZKPipeline::ExecuteIntent - UserIntent did not have device");
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
  if (!intent->HasOperationLoaded()) {
    if (!intent->IsPreparable()) {
      throw static_cast<int>(ZELE_INTENT_NOT_READY);
    }
    PrepareIntent(intent, intent->GetTargetUserMaxNumBytes());
  }
  if (!intent->IsExecutable()) {
    Logger::GetLogger()->Log(ZEL_ERROR, "ZKPipeline::ExecuteIntent - UserIntent should be executable but is not");
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
  int handle = intent->GetLogHandle();
  if (intent->ShouldCheckForOldFirmware()) {
    try {
      CommandMapHooks::ThrowIfOldFirmware(intent);
    } catch (int code) {
      if (code == ZELE_OLD_FIRMWARE) {
        throw;
      }
      Logger::GetLogger()->Log(ZEL_WARNING, "Error checking for old firmware: " + std::to_string(code), handle);
    }
  }

  // The response data go straight into the intent's own storage; they count
  // as its response only once the whole command succeeded.
  int numResponseBytes = intent->GetOperation()->GetNumExpectedResponseDataBytes();
  StandardBuffer userBuffer(intent->PrepareResponseData(numResponseBytes), numResponseBytes);
  try {
    RunWithRecovery(intent, &userBuffer, errorAddress);
  } catch (...) {
    if (intent->HasDeviceOrConnection()) {
      boost::shared_ptr<Connection> connection = intent->GetConnection();
      if (connection->IsDisconnected()) {
        connection->SetUserLevelCommError(true);
      }
    }
    throw;
  }
  intent->CommitResponseData(numResponseBytes);
}

void ZKPipeline::RunWithRecovery(UserIntent* intent, Buffer* userBuffer, int* errorAddress) {
  intent->ConditionalEnsureHasConnectivity();
  if (intent->HasDevice() && intent->ShouldIndicateOperationPending()) {
    intent->GetDevicePointer()->IndicateOperationPending();
  }
  int handle = intent->GetLogHandle();
  try {
    InternalExecute(intent, userBuffer, errorAddress);
    return;
  } catch (int first) {
    Logger::GetLogger()->Logf(ZEL_ERROR, handle, "First operation attempt received exception: %d", first);
    if (TypeConverter::IsCommunicationError(first)) {
      intent->GetConnection()->SetState(3);
      try {
        intent->ConditionalEnsureHasConnectivity();
        InternalExecute(intent, userBuffer, errorAddress);
      } catch (int second) {
        Logger::GetLogger()->Logf(ZEL_ERROR, handle,
                                  "Operation recovery attempt received exception: %d, re-throwing", second);
        throw;
      }
      intent->GetConnection()->SetState(1);
      return;
    }
    if (first == ZELE_TRANSACTION_ID_ERR && intent->RetryOnTransactionIDMismatch()) {
      InternalExecute(intent, userBuffer, errorAddress);
      return;
    }
    throw;
  }
}

void ZKPipeline::InternalExecute(UserIntent* intent, Buffer* userBuffer, int* errorAddress) {
  const boost::shared_ptr<Connection>& connection = intent->TargetConnection();
  int timeoutMs = intent->GetSendReceiveTimeoutOverride();
  if (timeoutMs == 0) {
    LibraryConfigurations::EnsureCreated();
    timeoutMs = LibraryConfigurations::GetSendReceiveTimeout(connection->GetConnectionType());
  }
  // The framing the device needs, on the stack.
  boost::optional<PaddedPacketConnection> padded;
  boost::optional<UndecoratedPacketConnection> undecorated;
  CuratedConnection* curated;
  if (connection->NeedsPaddedZeros()) {
    padded.emplace(*connection);
    curated = padded.get_ptr();
  } else {
    undecorated.emplace(*connection);
    curated = undecorated.get_ptr();
  }
  // A repeated execution starts over: data of an earlier, failed attempt
  // must not push this one's past the end of the buffer.
  if (userBuffer->GetLength() > 0) {
    userBuffer->Seek(0);
  }
  // Held by the intent: the reference stays valid for the whole exchange.
  ConnectionCheckOut checkOut(connection.get());
  intent->GetOperation()->Execute(curated, timeoutMs, intent->RetryOnTransactionIDMismatch(), userBuffer,
                                  errorAddress);
}

void ZKPipeline::ParseResponse(UserIntent* intent) {
  if (intent->IsIgnoredIntent()) {
    return;
  }
  if (!intent->IsParsable()) {
    throw static_cast<int>(ZELE_INTENT_NOT_READY);
  }
  UpdateValues(intent->GetResponseDataBytes(), intent->GetNumResponseDataBytes(), intent);
}

void ZKPipeline::UpdateValues(const unsigned char* bytes, int numBytes, UserIntent* intent) {
  if (numBytes == 0) {
    return;
  }
  if (numBytes < 0) {
    throw static_cast<int>(ZELE_INVALID_LENGTH);
  }
  int numFrames = intent->GetNumFrames();
  if (DecodeWholeResponse(bytes, numBytes, intent, numFrames)) {
    return;
  }
  // Both layers on the stack: decoding allocates nothing.
  StandardBuffer bigEndian(const_cast<unsigned char*>(bytes), numBytes);
  TransitionBuffer buffer(TransitionBuffer::READ_REVERSE, &bigEndian);
  // The caller's values of all frames lie one after another: the frame's
  // first value is where the values of the frames before it end, so the
  // index runs along instead of being summed again for every value.
  int firstValue = 0;
  for (int frame = 0; frame < numFrames; ++frame) {
    int count = intent->GetNumValues(frame);
    int valueIndex = firstValue;
    firstValue += count;
    if (intent->GetDirection(frame) == ZEL_WRITE) {
      continue;
    }
    int type = intent->GetType(frame);
    for (int k = 0; k < count; ++k) {
      double value;
      switch (type) {
        case ZEL_FLOAT32:
          value = buffer.ReadFloat();
          break;
        case ZEL_UINT32:
          value = buffer.ReadUnsignedInt();
          break;
        case ZEL_UINT16:
          value = buffer.ReadUnsignedShort();
          break;
        case ZEL_INT32:
          value = buffer.ReadInt();
          break;
        case ZEL_UINT64:
          value = static_cast<double>(buffer.ReadUnsignedLong());
          break;
        case ZEL_STRING:
        case ZEL_BYTE:
          value = buffer.ReadByte();
          break;
        default:
          throw static_cast<int>(ZELE_UNKNOWN_DATA_TYPE);
      }
      intent->UpdateUserDataValueAt(valueIndex + k, value);
    }
    // An odd count of one-byte values is padded to whole registers.
    if ((type == ZEL_STRING || type == ZEL_BYTE) && count % 2 != 0) {
      buffer.AdvanceCursor(1);
    }
  }
}

void ZKPipeline::AddFrame(int address, int type, int direction, double* value, UserIntent* intent) {
  int numBytes = TypeConverter::TypeToNumBytes(type);
  unsigned char* bytes = intent->NewBytes(numBytes);
  TypeConverter::APIDataValueToBytes(*value, type, bytes);
  intent->NewFrame(address, bytes, TypeConverter::TypeToNumRegs(type), direction);
}
