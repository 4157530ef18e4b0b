/*
 * Holds one user command on its way to a device: its frames of addresses and data, the per-frame
 * types and value counts, the user's values, the target device or connection, the ModbusOperation
 * that encodes it, and the response bytes. Frames are added and may be merged with contiguous
 * neighbours by CompressToArrays. An operation is then set to produce command and response bytes,
 * and received data is stored through PrepareResponseData and CommitResponseData or through
 * SetResponseDataBytes. IsPreparable, IsExecutable and IsParsable test which of those stages the
 * current state allows. Byte blocks come from an inline arena or the heap, frames may come from an
 * inline pool, and ClearFrames and ClearBytesToDelete release both.
 */
#include "os_indep/command/UserIntent.h"

#include <cstring>
#include <string>

#include "include/ZelmarkDaq.h"
#include "os_indep/command/Frame.h"
#include "os_indep/command/ModbusOperation.h"
#include "os_indep/command/OperationTypes.h"
#include "os_indep/command/OperationalConstraints.h"
#include "os_indep/command/TypeConverter.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/device/DevAttributes.h"
#include "os_indep/device/DeviceFactory.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"
#include "os_indep/transport/Connection.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"

namespace {

// A merged frame's register count travels in one byte.
constexpr int kMaxFrameRegisters = 255;

}  // namespace

UserIntent::UserIntent() {
  // Read from values the store keeps current: no store lock, no key search.
  LibraryConfigurations::EnsureCreated();
  // The three settings are copied into the intent once, so it keeps them for its whole life.
  retryOnTransactionIDMismatch = LibraryConfigurations::GetRetryOnTransactionIDMismatch();
  checkForOldFirmware = LibraryConfigurations::GetShouldCheckForOldFirmware();
  doCompressToArrays = LibraryConfigurations::GetAllowsAutoCondenseAddresses();
}

// The copy takes the other's device, owned or borrowed, as its own reference, so it does not
// depend on the other's holder. The operation is not carried over, and frames are deep-copied
// through NewFrame.
UserIntent::UserIntent(const UserIntent& other)
    : PipelineUserIntent(),
      APIUserIntent(),
      OperationalUserIntent(),
      device(*other.deviceHolder),
      devicePointer(device.get()),
      connection(other.connection),
      targetConnection(other.targetConnection),
      numValues(other.numValues),
      types(other.types),
      userDataValues(other.userDataValues),
      responseDataByteCount(other.responseDataByteCount),
      unitID(other.unitID),
      transactionIDMode(other.transactionIDMode),
      sendReceiveTimeoutOverride(other.sendReceiveTimeoutOverride),
      retryOnTransactionIDMismatch(other.retryOnTransactionIDMismatch),
      checkForOldFirmware(other.checkForOldFirmware),
      indicateOperationPending(other.indicateOperationPending),
      doCompressToArrays(other.doCompressToArrays),
      checkDeviceValidity(other.checkDeviceValidity),
      ignored(other.ignored) {
  // Response bytes are copied only when they were set and are not empty.
  if (other.responseDataByteCount > 0 && other.hasResponseDataBytes) {
    responseDataBytes = other.responseDataBytes;
    hasResponseDataBytes = true;
  }
  // The copy gets its own inline copy of the constraints instead of sharing the pointer.
  if (other.constraints != nullptr) {
    SetOperationalConstraints(*other.constraints);
  }
  for (const Frame* frame : other.frames) {
    NewFrame(*frame);
  }
}

UserIntent::~UserIntent() {
  // Frames go first because merged frames point into blocks that ClearBytesToDelete frees.
  ClearFrames();
  ClearBytesToDelete();
  SetOperation(nullptr);
  // Inline constraints are part of the object; only heap ones are deleted.
  if (!OwnsInlineConstraints()) {
    delete constraints;
  }
}

// Returns zeroed storage the intent owns until ClearBytesToDelete or destruction, and a count of 0
// or less still gets 1 byte. With arenaUsed 5 and count 3, start is 8 and arenaUsed becomes 11.
// Blocks that do not fit the arena come from the heap and are listed for deletion.
unsigned char* UserIntent::NewBytes(int count) {
  size_t size = count > 0 ? static_cast<size_t>(count) : 1;
  // Each block starts 8-byte aligned, enough for any value it holds.
  size_t start = (static_cast<size_t>(arenaUsed) + 7) & ~static_cast<size_t>(7);
  if (start + size <= sizeof(byteArena)) {
    arenaUsed = static_cast<int>(start + size);
    memset(byteArena + start, 0, size);
    return byteArena + start;
  }
  unsigned char* bytes = new unsigned char[size]();
  PromiseToDelete(bytes);
  return bytes;
}

// Frees constraints held on the heap and switches to the inline copy; later calls overwrite that
// copy in place.
void UserIntent::SetOperationalConstraints(const OperationalConstraints& value) {
  if (constraints != nullptr && !OwnsInlineConstraints()) {
    delete constraints;
  }
  inlineConstraints = value;
  constraints = &inlineConstraints;
}

// Sizes the buffer for a receive; nothing counts as response data until CommitResponseData.
unsigned char* UserIntent::PrepareResponseData(int numBytes) {
  if (numBytes < 0) {
    throw static_cast<int>(ZELE_INVALID_LENGTH);
  }
  responseDataBytes.resize(static_cast<size_t>(numBytes));
  return responseDataBytes.data();
}

// Shrinks the buffer to the bytes actually received; committing more than was prepared throws.
void UserIntent::CommitResponseData(int numBytes) {
  if (numBytes < 0 || static_cast<size_t>(numBytes) > responseDataBytes.size()) {
    throw static_cast<int>(ZELE_INVALID_LENGTH);
  }
  responseDataBytes.resize(static_cast<size_t>(numBytes));
  responseDataByteCount = numBytes;
  hasResponseDataBytes = true;
}

// Demo operations have no header, and an unknown operation type throws ZELE_UNKNOWN_ERROR.
int UserIntent::GetNumCommandHeaderBytes(int operationType) {
  switch (operationType) {
    case ZEL_OPERATION_FEEDBACK:
    case ZEL_OPERATION_CHUNKED_FEEDBACKS:
      return 12;
    case ZEL_OPERATION_SINGLE_DIRECTION:
    case ZEL_OPERATION_SIMULATED_FEEDBACK:
      return 13;
    case ZEL_OPERATION_DEMO:
      return 0;
    default:
      throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
}

int UserIntent::GetNumResponseHeaderBytes(int operationType) {
  switch (operationType) {
    case ZEL_OPERATION_FEEDBACK:
    case ZEL_OPERATION_CHUNKED_FEEDBACKS:
      return 8;
    case ZEL_OPERATION_SINGLE_DIRECTION:
    case ZEL_OPERATION_SIMULATED_FEEDBACK:
      return 9;
    case ZEL_OPERATION_DEMO:
      return 0;
    default:
      throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
}

// A read adds the response header and a write adds the command header; any other direction adds
// neither. For a feedback read, a of 10 and b of 4 give 22.
int UserIntent::CalculateUserNumBytes(int operationType, int a, int b, int direction) {
  if (direction == ZEL_READ) {
    return a + b + GetNumResponseHeaderBytes(operationType);
  }
  if (direction == ZEL_WRITE) {
    return a + b + GetNumCommandHeaderBytes(operationType);
  }
  return a + b;
}

// Throws on a bad index, unlike GetNumRegisters, which falls back to computing the count.
Frame* UserIntent::GetFrame(int index) const {
  if (index < 0 || index >= static_cast<int>(frames.size())) {
    throw static_cast<int>(ZELE_INVALID_INDEX);
  }
  return frames[static_cast<size_t>(index)];
}

int UserIntent::GetNumFrames() const {
  // Once an operation is set its frame count takes over, so CheckIndex, GetType and GetNumValues
  // may accept indexes beyond the stored frames.
  if (operation != nullptr) {
    return operation->GetNumFrames();
  }
  return static_cast<int>(frames.size());
}

int UserIntent::GetAddress(int index) const {
  return GetFrame(index)->GetAddress();
}

int UserIntent::GetType(int index) const {
  CheckIndex(index);
  // types is indexed by frame and must be set before any lookup.
  if (types == nullptr) {
    throw static_cast<int>(ZELE_INTENT_NOT_READY);
  }
  return types[index];
}

int UserIntent::GetNumValues(int index) const {
  CheckIndex(index);
  if (numValues == nullptr) {
    throw static_cast<int>(ZELE_INTENT_NOT_READY);
  }
  return numValues[index];
}

// Passing the current operation does nothing, so it is never destroyed by being set again.
void UserIntent::SetOperation(ModbusOperation* newOperation) {
  if (operation == newOperation) {
    return;
  }
  if (operation != nullptr) {
    // An inline operation lives in the intent's own storage, so only its destructor runs; the new
    // operation is always marked as not inline.
    if (operationInline) {
      operation->~ModbusOperation();
    } else {
      delete operation;
    }
  }
  operation = newOperation;
  operationInline = false;
}

void UserIntent::SetResponseDataBytes(const unsigned char* bytes, int numBytes) {
  if (numBytes < 0) {
    throw static_cast<int>(ZELE_INVALID_LENGTH);
  }
  // Copies numBytes bytes, so bytes must be readable that far.
  responseDataBytes.assign(bytes, bytes + numBytes);
  responseDataByteCount = numBytes;
  hasResponseDataBytes = true;
}

const unsigned char* UserIntent::GetResponseDataBytes() const {
  // Null until response data has been set or committed.
  return hasResponseDataBytes ? responseDataBytes.data() : nullptr;
}

boost::shared_ptr<ZELDev> UserIntent::GetDevice() const {
  if (devicePointer == nullptr) {
    Logger::GetLogger()->Log(ZEL_ERROR, "UserIntent::GetDevice - no device");
    throw static_cast<int>(ZELE_NO_DEVICE_FOR_INTENT);
  }
  // Returns the holder's pointer, which is either the intent's own device or a borrowed one.
  return *deviceHolder;
}

boost::shared_ptr<Connection> UserIntent::GetConnection() const {
  return TargetConnection();
}

// With a device, its connection is fetched once and cached in targetConnection; otherwise the
// intent's own connection is used. The returned reference is valid only until a setter resets
// these fields.
const boost::shared_ptr<Connection>& UserIntent::TargetConnection() const {
  if (devicePointer != nullptr) {
    if (!targetConnection) {
      targetConnection = devicePointer->GetConnection();
    }
    return targetConnection;
  }
  if (connection.get() != nullptr) {
    return connection;
  }
  Logger::GetLogger()->Log(ZEL_ERROR, "UserIntent::GetConnection - no connectivity");
  throw static_cast<int>(ZELE_NO_DEVICE_FOR_INTENT);
}

bool UserIntent::ShouldCheckForOldFirmware() const {
  return !IsDemoMode() && checkForOldFirmware;
}

void UserIntent::ConditionalEnsureHasConnectivity() {
  // Intents without validity checking, and intents that target only a connection, skip this
  // entirely.
  if (checkDeviceValidity && HasDevice()) {
    // A connected connection needs nothing more (the registry would check
    // the same state); otherwise the registry revives it or fails, and the
    // device's connection is fetched again afterwards.
    if (!TargetConnection()->IsDisconnected()) {
      return;
    }
    targetConnection.reset();
    PlatformFactory::GetPlatform()->GetDeviceFactory()->EnsureHasConnectivity(*deviceHolder);
  }
}

void UserIntent::AddFrame(Frame* frame) {
  frames.push_back(frame);
}

void UserIntent::GetCommandBytes(unsigned char* out) {
  // An ignored intent has nothing to send, so a request for its command bytes is logged and
  // refused.
  if (ignored) {
    Logger::GetLogger()->Log(ZEL_ERROR,
                             "Ignored operation received request for command bytes "
                             "(ZEL_ZERO_LENGTH_ARRAY_IGNORE_OPERATION)",
                             GetLogHandle());
    throw static_cast<int>(ZELE_INVALID_NUM_VALUES);
  }
  if (operation == nullptr) {
    throw static_cast<int>(ZELE_INTENT_NOT_READY);
  }
  operation->GetCommandBytes(out);
}

void UserIntent::GetResponseBytes(unsigned char* out) {
  if (operation == nullptr) {
    throw static_cast<int>(ZELE_INTENT_NOT_READY);
  }
  operation->GetResponseBytes(out);
}

// Merging reads every frame's address and both per-frame arrays, so all must be present.
bool UserIntent::CanAttemptCompressToArrays() const {
  if (frames.empty() || types == nullptr || numValues == nullptr) {
    return false;
  }
  for (const Frame* frame : frames) {
    if (!frame->HasAddress()) {
      return false;
    }
  }
  return true;
}

bool UserIntent::IsPreparable() const {
  // Ready to build an operation: constraints are set, no operation exists yet, and at least one
  // frame is present.
  return constraints != nullptr && operation == nullptr && !frames.empty();
}

bool UserIntent::IsExecutable() const {
  // A responseDataByteCount of -1 with no bytes means nothing has been received yet.
  return HasDeviceOrConnection() && responseDataByteCount == -1 && !hasResponseDataBytes && operation != nullptr;
}

bool UserIntent::IsParsable() const {
  // Needs received bytes plus the arrays that parsing reads counts and types from and writes
  // values into.
  return responseDataByteCount != -1 && hasResponseDataBytes && numValues != nullptr && types != nullptr &&
         userDataValues != nullptr;
}

void UserIntent::SetDataBytesViaFeedbackResponseBytes(const unsigned char* bytes) {
  // bytes[7] holds the function id and bytes[4..5] a big-endian length; 0x00 0x0A gives 8 data
  // bytes, copied from just after the header.
  if (bytes[7] != ZEL_FEEDBACK_FUNCTION) {
    Logger::GetLogger()->Log(ZEL_ERROR, std::string("Setting data bytes via Feedback response bytes - expected "
                                                    "function id ") +
                                            std::to_string(ZEL_FEEDBACK_FUNCTION) + " but was " +
                                            static_cast<char>(bytes[7]));
    throw static_cast<int>(ZELE_INVALID_FUNCTION);
  }
  int numBytes = bytes[4] * 256 + bytes[5] - 2;
  if (numBytes < 0) {
    // A length field below 2 cannot describe a feedback response.
    throw static_cast<int>(ZELE_LENGTH_ERR);
  }
  SetResponseDataBytes(bytes + ZEL_MODBUS_HEADER_BYTES, numBytes);
}

// The intent owns the device and drops any cached or direct connection, so TargetConnection
// fetches the device's connection.
void UserIntent::SetDevice(boost::shared_ptr<ZELDev> newDevice) {
  if (newDevice.get() == nullptr) {
    throw static_cast<int>(ZELE_NO_DEVICE_FOR_INTENT);
  }
  device = std::move(newDevice);
  devicePointer = device.get();
  deviceHolder = &device;
  connection.reset();
  targetConnection.reset();
}

// Only the address of held is kept, so held must outlive the intent or last until a later
// SetDevice or SetConnection.
void UserIntent::BorrowDevice(const boost::shared_ptr<ZELDev>& held) {
  if (held.get() == nullptr) {
    throw static_cast<int>(ZELE_NO_DEVICE_FOR_INTENT);
  }
  device.reset();
  devicePointer = held.get();
  deviceHolder = &held;
  connection.reset();
  targetConnection.reset();
}

// Targets a connection only: device fields are cleared and deviceHolder points back at the empty
// owned member.
void UserIntent::SetConnection(boost::shared_ptr<Connection> newConnection) {
  if (newConnection.get() == nullptr) {
    throw static_cast<int>(ZELE_NO_DEVICE_FOR_INTENT);
  }
  connection = std::move(newConnection);
  device.reset();
  devicePointer = nullptr;
  deviceHolder = &device;
  targetConnection.reset();
}

void UserIntent::SetDeviceByHandle(int handle) {
  // The connection just checked is the command's: fetching it again would
  // take another atomic step on the device's connection pointer. Should it be swapped
  // meanwhile, the command's connectivity check sees this one lost and
  // fetches the new one.
  boost::shared_ptr<Connection> checked;
  SetDevice(DeviceFactory::LookUpValid(handle, &checked));
  targetConnection = std::move(checked);
}

// Takes ownership of newConstraints, which is deleted later unless OwnsInlineConstraints reports
// it; passing the current pointer keeps it.
void UserIntent::SetOperationalConstraints(OperationalConstraints* newConstraints) {
  if (constraints != newConstraints && !OwnsInlineConstraints()) {
    delete constraints;
  }
  constraints = newConstraints;
}

void UserIntent::ConditionalCompressToArrays(int operationType) {
  // Merging runs only when the setting read at construction allows it.
  if (doCompressToArrays) {
    CompressToArrays(operationType);
  }
}

// Returns -1 when the intent has neither a device nor a connection.
int UserIntent::GetTargetDeviceType() const {
  if (devicePointer != nullptr) {
    return TargetConnection()->GetDevAttributes().GetDeviceType();
  }
  if (connection.get() != nullptr) {
    return connection->GetDevAttributes().GetDeviceType();
  }
  return -1;
}

int UserIntent::GetTargetUserMaxNumBytes() const {
  // Without a target, the library's default packet size is used.
  if (HasDeviceOrConnection()) {
    return TargetConnection()->GetDevAttributes().GetUserMaxNumBytes();
  }
  return ZEL_DEFAULT_MAX_PACKET_BYTES;
}

int UserIntent::GetLogHandle() const {
  // Returns 0 when there is no device.
  return devicePointer != nullptr ? devicePointer->GetUserHandle() : 0;
}

namespace {

// Whether frame may take its next neighbour into it (FrameCanCompressNextFrame
// without the range check): inline, because condensing asks it of every pair
// of neighbours of every command.
inline bool CanMergeNext(const Frame& frame, const Frame& next, int type, int nextType, int count, int nextCount) {
  if (type != nextType || frame.GetDirection() != next.GetDirection()) {
    return false;
  }
  // StuffToNumExtraBytes' answer, asked of it only for the one-byte types
  // that may pad: a negative count is refused as it refuses it, an unknown
  // type (its 1259) does not merge, whole registers never pad.
  if (count < 0) {
    throw static_cast<int>(ZELE_INVALID_NUM_VALUES);
  }
  if (type == ZEL_STRING || type == ZEL_BYTE) {
    // A padded byte or string frame ends between registers' bytes: data
    // appended after the pad would land one byte off.
    if (TypeConverter::StuffToNumExtraBytes(frame.GetDirection(), type, count) != 0) {
      return false;
    }
  } else if (TypeConverter::ValueBytesOrZero(type) == 0) {
    return false;
  }
  // Frames must be contiguous in registers: a frame at 100 with 4 bytes covers 100 and 101, so the
  // next must start at 102.
  if (frame.GetAddress() + frame.GetNumBytes() / 2 != next.GetAddress()) {
    return false;
  }
  // The next frame merges when it holds at most two values, or any number if it is of byte type.
  return nextCount == 1 || nextType == ZEL_BYTE || nextCount <= 2;
}

// Whether any frame may take its next neighbour into it.
bool AnyNeighboursMerge(Frame* const* frames, size_t count, const int* types, const int* numValues) {
  for (size_t i = 0; i + 1 < count; ++i) {
    if (CanMergeNext(*frames[i], *frames[i + 1], types[i], types[i + 1], numValues[i], numValues[i + 1])) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Out-of-range pairs simply do not merge; types and numValues are read directly, so both must be
// set.
bool UserIntent::FrameCanCompressNextFrame(int index) const {
  if (index < 0 || index + 1 >= static_cast<int>(frames.size())) {
    return false;
  }
  size_t at = static_cast<size_t>(index);
  return CanMergeNext(*frames[at], *frames[at + 1], types[at], types[at + 1], numValues[at], numValues[at + 1]);
}

// Extends greedily from start while neighbours merge and still fit, then copies the chosen frames'
// bytes into one new buffer that the caller must delete[]. Returns its size, with the last merged
// index and the value total in the out parameters.
int UserIntent::GetCompressibleFrame(int start, int maxBytes, int operationType, int* lastMerged,
                                     int* mergedNumValues, unsigned char** mergedBytes) const {
  int direction = frames[start]->GetDirection();
  int header =
      direction == ZEL_READ ? GetNumResponseHeaderBytes(operationType) : GetNumCommandHeaderBytes(operationType);
  int last = start;
  int totalBytes = frames[start]->GetNumBytes();
  int totalRegisters = frames[start]->GetNumRegisters();
  int totalValues = numValues[start];
  while (FrameCanCompressNextFrame(last)) {
    int lastBytes = frames[last]->GetNumBytes();
    int nextBytes = frames[last + 1]->GetNumBytes();
    // The merged frame must still fit one packet and its register count one byte.
    int largest = lastBytes > nextBytes ? lastBytes : nextBytes;
    // With maxBytes 100, header 8, a total of 80 and a largest frame of 10, the sum is 98, so the
    // merge goes ahead; at a total of 92 it would stop.
    if (maxBytes < totalBytes + largest + header ||
        totalRegisters + frames[last + 1]->GetNumRegisters() > kMaxFrameRegisters) {
      break;
    }
    ++last;
    totalBytes += frames[last]->GetNumBytes();
    totalRegisters += frames[last]->GetNumRegisters();
    totalValues += numValues[last];
  }
  // The buffer is value-initialized, so frames without bytes leave zeros at their offset, and the
  // offset still advances past them.
  unsigned char* bytes = new unsigned char[totalBytes > 0 ? totalBytes : 1]();
  int offset = 0;
  for (int i = start; i <= last; ++i) {
    if (frames[i]->HasBytes() && frames[i]->GetNumBytes() > 0) {
      memcpy(bytes + offset, frames[i]->GetBytesValuesPointer(), static_cast<size_t>(frames[i]->GetNumBytes()));
    }
    offset += frames[i]->GetNumBytes();
  }
  *lastMerged = last;
  *mergedNumValues = totalValues;
  *mergedBytes = bytes;
  return totalBytes;
}

// Replaces each run of mergeable frames with one frame, rewriting the leading entries of types and
// numValues to match.
void UserIntent::CompressToArrays(int operationType) {
  // A single frame or an ignored intent has nothing to merge.
  if (frames.size() == 1 || ignored) {
    return;
  }
  if (!CanAttemptCompressToArrays()) {
    throw static_cast<int>(ZELE_INTENT_NOT_READY);
  }
  // Merging needs two neighbours that can merge; without any, the frames
  // stay as they are and nothing needs to be built.
  if (!AnyNeighboursMerge(frames.data(), frames.size(), types, numValues)) {
    GetNumResponseHeaderBytes(operationType);  // the same refusal of an unknown type
    return;
  }
  int maxBytes = GetTargetUserMaxNumBytes();
  struct Merged {
    int address;
    int type;
    int direction;
    int numValues;
    unsigned char* bytes;
  };
  std::vector<Merged> merged;
  // If building any run throws, the buffers already built are freed before the error passes on.
  try {
    int start = 0;
    int count = static_cast<int>(frames.size());
    while (start < count) {
      int last = start;
      int values = 0;
      unsigned char* bytes = nullptr;
      GetCompressibleFrame(start, maxBytes, operationType, &last, &values, &bytes);
      merged.push_back({frames[start]->GetAddress(), types[start], frames[start]->GetDirection(), values, bytes});
      start = last + 1;
    }
  } catch (...) {
    for (Merged& m : merged) {
      delete[] m.bytes;
    }
    throw;
  }
  // No run grew past one frame, for example because every merge hit the packet limit, so the
  // buffers are discarded and the frames stay as they are.
  if (merged.size() == frames.size()) {
    for (Merged& m : merged) {
      delete[] m.bytes;
    }
    return;
  }
  // The old frames and their blocks go before rebuilding; the merged buffers already hold copies
  // of their bytes.
  ClearFrames();
  ClearBytesToDelete();
  for (size_t i = 0; i < merged.size(); ++i) {
    numValues[i] = merged[i].numValues;
    types[i] = merged[i].type;
    // Registered so that ClearBytesToDelete or the destructor frees it.
    PromiseToDelete(merged[i].bytes);
    // The register count comes from the merged value count: two UINT32 frames of one value each
    // give 2 values and 4 registers.
    NewFrame(merged[i].address, merged[i].bytes,
             TypeConverter::StuffToNumRegs(merged[i].direction, merged[i].type, merged[i].numValues),
             merged[i].direction);
  }
}

void UserIntent::PromiseToDelete(unsigned char* bytes) {
  bytesToDelete.push_back(bytes);
}

int UserIntent::GetDirection(int index) const {
  return GetFrame(index)->GetDirection();
}

unsigned char* UserIntent::GetByteValues(int index) const {
  return GetFrame(index)->GetBytesValuesPointer();
}

int UserIntent::GetNumRegisters(int index) const {
  if (index >= 0 && index < static_cast<int>(frames.size())) {
    return frames[static_cast<size_t>(index)]->GetNumRegisters();
  }
  // Beyond the stored frames, the count is computed as a read from the type and value count:
  // UINT32 with 3 values gives 6.
  return TypeConverter::StuffToNumRegs(ZEL_READ, GetType(index), GetNumValues(index));
}

int UserIntent::GetNumBytes(int index) const {
  return GetFrame(index)->GetNumBytes();
}

// Copies the whole intent, then keeps only frames first through last; the caller owns the returned
// intent.
UserIntent* UserIntent::Clone(int first, int last) const {
  if (first < 0 || last < first || last >= static_cast<int>(frames.size())) {
    throw static_cast<int>(ZELE_INVALID_INDEX);
  }
  UserIntent* piece = new UserIntent(*this);
  piece->ClearFrames();
  for (int i = first; i <= last; ++i) {
    piece->NewFrame(*frames[static_cast<size_t>(i)]);
  }
  return piece;
}

void UserIntent::ClearFrames() {
  // Every pool frame in use is among the frames: only beyond those are
  // there frames of the heap to free.
  if (frames.size() > static_cast<size_t>(framesInPool)) {
    for (Frame* frame : frames) {
      if (!OwnsInline(frame)) {
        delete frame;
      }
    }
  }
  frames.clear();
  // Pool slots become free for the next frames.
  framesInPool = 0;
}

void UserIntent::SetNumValues(int numValue, int index) {
  // CheckIndex only bounds the index; numValues must already be set.
  CheckIndex(index);
  numValues[index] = numValue;
}

void UserIntent::CheckIndex(int index) const {
  if (index < 0 || index >= GetNumFrames()) {
    throw static_cast<int>(ZELE_INVALID_INDEX);
  }
}

// Gives the flat position in userDataValues: counts {3, 2, 4} with frame 2 and k 1 give 3 + 2 + 1
// = 6.
int UserIntent::GetActualValueIndex(int frame, int k) const {
  if (frame < 0 || frame >= GetNumFrames() || numValues == nullptr || k < 0 || k >= numValues[frame]) {
    throw static_cast<int>(ZELE_INVALID_INDEX);
  }
  int index = 0;
  for (int i = 0; i < frame; ++i) {
    index += numValues[i];
  }
  return index + k;
}

double UserIntent::GetAPIValue(int frame, int k) const {
  return userDataValues[GetActualValueIndex(frame, k)];
}

void UserIntent::UpdateUserDataValue(double value, int frame, int k) {
  userDataValues[GetActualValueIndex(frame, k)] = value;
}

bool UserIntent::IsDemoMode() const {
  // Demo mode needs a target whose device type is ZEL_dtDEMO.
  return HasDeviceOrConnection() && GetTargetDeviceType() == ZEL_dtDEMO;
}

void UserIntent::ClearBytesToDelete() {
  for (unsigned char* bytes : bytesToDelete) {
    delete[] bytes;
  }
  bytesToDelete.clear();
  // Resetting arenaUsed makes earlier arena blocks reusable, so no pointer from NewBytes may be
  // kept past this call.
  arenaUsed = 0;
}
