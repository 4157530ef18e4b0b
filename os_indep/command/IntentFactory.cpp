#include "os_indep/command/IntentFactory.h"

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
  ThrowIfInvalid(numFrames, types, directions, numValues);
  InitializeIntent(numFrames, types, numValues, values, intent);
  AddFrames(numFrames, addresses, types, directions, numValues, values, intent);
}

void IntentFactory::GenerateIntent(int numFrames, int* types, const int* directions, int* numValues,
                                   double* values, UserIntent* intent) {
  ThrowIfInvalid(numFrames, types, directions, numValues);
  InitializeIntent(numFrames, types, numValues, values, intent);
  AddFrames(numFrames, nullptr, types, directions, numValues, values, intent);
}

void IntentFactory::AddFrames(int numFrames, const int* addresses, const int* types, const int* directions,
                              const int* numValues, const double* values, UserIntent* intent) {
  int valueIndex = 0;
  for (int i = 0; i < numFrames; ++i) {
    int numBytes = TypeConverter::StuffToNumBytes(directions[i], types[i], numValues[i]);
    int step = TypeConverter::TypeToNumBytes(types[i]);
    unsigned char* bytes = intent->NewBytes(numBytes > 0 ? numBytes : 1);
    // Read frames are converted too; their bytes are simply not sent.
    for (int k = 0; k < numValues[i]; ++k) {
      TypeConverter::APIDataValueToBytes(values[valueIndex + k], types[i], bytes + k * step);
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
