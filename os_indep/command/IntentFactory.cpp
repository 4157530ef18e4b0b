#include "os_indep/command/IntentFactory.h"

#include <climits>
#include <cstring>
#include <string>

#include "include/ZelmarkDaq.h"
#include "os_indep/command/Frame.h"
#include "os_indep/command/OperationTypes.h"
#include "os_indep/command/TypeConverter.h"
#include "os_indep/command/UserIntent.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/log/Logger.h"

namespace {

constexpr int kZeroLengthArrayIgnoreOperation = 2;

}  // namespace

void IntentFactory::GenerateIntent(int numFrames, const int* addresses, int* types, const int* directions,
                                   int* numValues, double* values, UserIntent* intent) {
  LibraryConfigurations::EnsureCreated();
  if (LibraryConfigurations::GetZeroLengthArrayMode() == kZeroLengthArrayIgnoreOperation) {
    bool anyValues = false;
    for (int i = 0; i < numFrames; ++i) {
      if (numValues[i] > 0) {
        anyValues = true;
        break;
      }
    }
    if (!anyValues) {
      Logger::GetLogger()->Log(ZEL_TRACE, "ZEL_ZERO_LENGTH_ARRAY_IGNORE_OPERATION: ignoring operation",
                               intent->GetLogHandle());
      intent->SetAsIgnoredIntent();
      return;
    }
  }
  long long totalBytes = CheckFramesAndCountBytes(numFrames, types, directions, numValues);
  InitializeIntent(numFrames, types, numValues, values, intent);
  AddFrames(numFrames, addresses, types, directions, numValues, values, totalBytes, intent);
}

void IntentFactory::GenerateIntent(int numFrames, int* types, const int* directions, int* numValues,
                                   double* values, UserIntent* intent) {
  long long totalBytes = CheckFramesAndCountBytes(numFrames, types, directions, numValues);
  InitializeIntent(numFrames, types, numValues, values, intent);
  AddFrames(numFrames, nullptr, types, directions, numValues, values, totalBytes, intent);
}

namespace {

// StuffToNumBytes of a frame whose count, direction and type are valid, in
// a wider number (a frame beyond int is refused after all frames were
// checked): inline, for it is asked once per frame of every command.
inline long long ValidFrameBytes(int direction, int type, int numValues) {
  switch (type) {
    case ZEL_STRING:
      // A written string always carries at least one zero byte.
      return static_cast<long long>(numValues) + (direction == ZEL_WRITE ? 2 - numValues % 2 : numValues % 2);
    case ZEL_BYTE:
      return static_cast<long long>(numValues) + numValues % 2;
    default:
      return static_cast<long long>(TypeConverter::ValueBytesOrZero(type)) * numValues;
  }
}

}  // namespace

long long IntentFactory::CheckFramesAndCountBytes(int numFrames, const int* types, const int* directions,
                                                  const int* numValues) {
  if (numFrames <= 0) {
    Logger::GetLogger()->Log(ZEL_ERROR, "IntentFactory: numFrames is 0");
    throw static_cast<int>(ZELE_INVALID_VALUE);
  }
  // The checks of ThrowIfInvalidNumValues, ThrowIfInvalidDirection and
  // ThrowIfUnknownType, in their order, without a call per frame; the byte
  // counts come along in the same pass.
  long long totalBytes = 0;
  bool frameBeyondInt = false;
  for (int i = 0; i < numFrames; ++i) {
    if (numValues[i] <= 0) {
      throw static_cast<int>(ZELE_INVALID_NUM_VALUES);
    }
    if (directions[i] != ZEL_READ && directions[i] != ZEL_WRITE) {
      throw static_cast<int>(ZELE_INVALID_DIRECTION);
    }
    if (TypeConverter::ValueBytesOrZero(types[i]) == 0) {
      throw static_cast<int>(ZELE_UNKNOWN_DATA_TYPE);
    }
    long long frameBytes = ValidFrameBytes(directions[i], types[i], numValues[i]);
    frameBeyondInt = frameBeyondInt || frameBytes > INT_MAX;
    totalBytes += frameBytes;
  }
  // StuffToNumBytes' refusal of a frame whose bytes an int cannot count.
  if (frameBeyondInt) {
    throw static_cast<int>(ZELE_INVALID_NUM_VALUES);
  }
  return totalBytes;
}

void IntentFactory::AddFrames(int numFrames, const int* addresses, const int* types, const int* directions,
                              const int* numValues, const double* values, long long totalBytes,
                              UserIntent* intent) {
  // All frames' bytes are cut from one zeroed block of the intent: one
  // reservation per command instead of one per frame.
  unsigned char* block = totalBytes <= INT_MAX ? intent->NewBytes(static_cast<int>(totalBytes)) : nullptr;
  long long offset = 0;
  int valueIndex = 0;
  for (int i = 0; i < numFrames; ++i) {
    int numBytes = static_cast<int>(ValidFrameBytes(directions[i], types[i], numValues[i]));
    unsigned char* bytes = block != nullptr ? block + offset : intent->NewBytes(numBytes);
    offset += numBytes;
    // A read frame's bytes are never sent nor read back: only a write's
    // values are converted (the caller's read array may hold anything yet).
    if (directions[i] == ZEL_WRITE) {
      int step = TypeConverter::ValueBytesOrZero(types[i]);
      for (int k = 0; k < numValues[i]; ++k) {
        TypeConverter::APIDataValueToBytes(values[valueIndex + k], types[i], bytes + k * step);
      }
    }
    valueIndex += numValues[i];
    int numRegisters = numBytes / 2;
    if (addresses != nullptr) {
      intent->NewFrame(addresses[i], bytes, numRegisters, directions[i]);
    } else {
      intent->NewFrame(bytes, numRegisters, directions[i]);
    }
  }
}

void IntentFactory::GenerateIntent(const unsigned char* commandBytes, UserIntent* intent) {
  if (commandBytes[7] != ZEL_FEEDBACK_FUNCTION) {
    throw static_cast<int>(ZELE_UNSUPPORTED_CASE);
  }
  int totalLength = 0;
  ParseFeedbackHeader(commandBytes, &totalLength);

  struct RawFrame {
    int direction;
    int address;
    int numRegisters;
    int commandOffset;
  };
  std::vector<RawFrame> rawFrames;
  int totalDataBytes = 0;
  int offset = ZEL_MODBUS_HEADER_BYTES;
  // Stop at a frame header that would run past the declared length rather
  // than read beyond the caller's packet.
  while (offset + 4 <= totalLength) {
    int direction = commandBytes[offset];
    ThrowIfInvalidDirection(direction);
    int address = commandBytes[offset + 1] * 256 + commandBytes[offset + 2];
    int numRegisters = commandBytes[offset + 3];
    int dataBytes = direction == ZEL_WRITE ? 2 * numRegisters : 0;
    if (offset + 4 + dataBytes > totalLength) {
      throw static_cast<int>(ZELE_INVALID_LENGTH);
    }
    rawFrames.push_back({direction, address, numRegisters, offset + 4});
    totalDataBytes += 2 * numRegisters;
    offset += 4 + dataBytes;
  }
  unsigned char* bytes = new unsigned char[totalDataBytes > 0 ? totalDataBytes : 1]();
  intent->PromiseToDelete(bytes);
  int dataOffset = 0;
  for (const RawFrame& raw : rawFrames) {
    if (raw.direction == ZEL_WRITE && raw.numRegisters > 0) {
      memcpy(bytes + dataOffset, commandBytes + raw.commandOffset, static_cast<size_t>(2 * raw.numRegisters));
    }
    intent->AddFrame(new Frame(raw.address, bytes + dataOffset, raw.numRegisters, raw.direction));
    dataOffset += 2 * raw.numRegisters;
  }
}

void IntentFactory::InitializeIntent(int, int* types, int* numValues, double* values, UserIntent* intent) {
  intent->SetTypes(types);
  intent->SetNumValues(numValues);
  intent->SetUserDataValues(values);
}

void IntentFactory::ParseFeedbackHeader(const unsigned char* bytes, int* totalLength) {
  if (bytes[7] != ZEL_FEEDBACK_FUNCTION) {
    Logger::GetLogger()->Log(ZEL_ERROR, std::string("Parsing Feedback header - expected function id ") +
                                            std::to_string(ZEL_FEEDBACK_FUNCTION) + " but was " +
                                            static_cast<char>(bytes[7]));
    throw static_cast<int>(ZELE_INVALID_FUNCTION);
  }
  *totalLength = bytes[4] * 256 + bytes[5] + 6;
}

void IntentFactory::ThrowIfInvalidDirection(int direction) {
  if (direction != ZEL_READ && direction != ZEL_WRITE) {
    throw static_cast<int>(ZELE_INVALID_DIRECTION);
  }
}

void IntentFactory::ThrowIfInvalidNumValues(int numValues) {
  // Negative counts are as meaningless as zero.
  if (numValues <= 0) {
    throw static_cast<int>(ZELE_INVALID_NUM_VALUES);
  }
}

void IntentFactory::ThrowIfInvalid(int numFrames, const int* types, const int* directions, const int* numValues) {
  if (numFrames <= 0) {
    Logger::GetLogger()->Log(ZEL_ERROR, "IntentFactory: numFrames is 0");
    throw static_cast<int>(ZELE_INVALID_VALUE);
  }
  for (int i = 0; i < numFrames; ++i) {
    ThrowIfInvalidNumValues(numValues[i]);
    ThrowIfInvalidDirection(directions[i]);
    TypeConverter::ThrowIfUnknownType(types[i]);
  }
}
