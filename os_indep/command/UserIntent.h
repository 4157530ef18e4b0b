#ifndef ZEL_OS_INDEP_COMMAND_USERINTENT_H
#define ZEL_OS_INDEP_COMMAND_USERINTENT_H

#include <boost/container/small_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "os_indep/command/APIUserIntent.h"
#include "os_indep/command/Frame.h"
#include "os_indep/command/OperationalConstraints.h"
#include "os_indep/command/OperationalUserIntent.h"
#include "os_indep/command/PipelineUserIntent.h"

// One device command as the caller asked for it: the frames, the caller's
// value arrays (borrowed), the target, and how it may be executed. The
// pipeline attaches the operation that runs it and stores the response data
// here; the values are then read back through the intent.
//
// An intent usually lives on the stack of one call, so a typical command
// keeps everything inside it: the first frames, their data bytes, the
// constraints, the operation and the response data have room in the object
// itself, and only larger commands go to the heap.
class UserIntent : public PipelineUserIntent, public APIUserIntent, public OperationalUserIntent {
 public:
  UserIntent();
  UserIntent(const UserIntent& other);
  UserIntent& operator=(const UserIntent&) = delete;
  ~UserIntent() override;

  // Bytes of packet header plus one frame header a packet of the operation
  // type needs besides data (1221 for an unknown type).
  static int GetNumCommandHeaderBytes(int operationType);
  static int GetNumResponseHeaderBytes(int operationType);
  static int CalculateUserNumBytes(int operationType, int a, int b, int direction);

  // PipelineUserIntent
  Frame* GetFrame(int index) const override;
  int GetNumFrames() const override;
  int GetAddress(int index) const override;
  int GetType(int index) const override;
  int GetNumValues(int index) const override;
  void SetOperation(ModbusOperation* operation) override;
  void SetResponseDataBytes(const unsigned char* bytes, int numBytes) override;
  bool HasOperationLoaded() const override { return operation != nullptr; }
  ModbusOperation* GetOperation() const override { return operation; }
  boost::shared_ptr<ZELDev> GetDevice() const override;
  OperationalConstraints* GetConstraints() const override { return constraints; }
  int GetUnitID() const override { return unitID; }
  int GetTransactionIDMode() const override { return transactionIDMode; }
  int GetNumResponseDataBytes() const override { return responseDataByteCount; }
  const unsigned char* GetResponseDataBytes() const override;
  bool RetryOnTransactionIDMismatch() const override { return retryOnTransactionIDMismatch; }
  bool ShouldCheckForOldFirmware() const override;
  void ConditionalEnsureHasConnectivity() override;
  boost::shared_ptr<Connection> GetConnection() const override;

  // APIUserIntent
  void AddFrame(Frame* frame) override;
  void SetTypes(int* newTypes) override { types = newTypes; }
  void SetNumValues(int* newNumValues) override { numValues = newNumValues; }
  void GetCommandBytes(unsigned char* out) override;
  void GetResponseBytes(unsigned char* out) override;
  bool CanAttemptCompressToArrays() const override;
  bool IsPreparable() const override;
  bool IsExecutable() const override;
  bool IsParsable() const override;
  void SetDataBytesViaFeedbackResponseBytes(const unsigned char* bytes) override;
  void SetDevice(boost::shared_ptr<ZELDev> newDevice) override;
  // Targets a device whose reference the caller keeps for the whole life of
  // the intent (an intent on the stack of one call), without taking one of
  // its own: two reference count steps less per command. Copies of the
  // intent hold their own reference.
  void BorrowDevice(const boost::shared_ptr<ZELDev>& held);
  void SetConnection(boost::shared_ptr<Connection> newConnection) override;
  void SetDeviceByHandle(int handle) override;
  void SetOperationalConstraints(OperationalConstraints* newConstraints) override;
  void SetUnitID(int id) override { unitID = id; }
  void SetTransactionIDMode(int mode) override { transactionIDMode = mode; }
  void SetDoCompressToArrays(bool compress) override { doCompressToArrays = compress; }
  void ConditionalCompressToArrays(int operationType) override;
  void CompressToArrays(int operationType) override;
  void PromiseToDelete(unsigned char* bytes) override;

  // A frame / zeroed data bytes owned by the intent (inside it when there is
  // room). NewFrame also adds the frame.
  template <class... Args>
  Frame* NewFrame(Args&&... args) {
    Frame* frame;
    if (framesInPool < kInlineFrames) {
      frame = new (&framePool[framesInPool++].frame) Frame(std::forward<Args>(args)...);
    } else {
      frame = new Frame(std::forward<Args>(args)...);
    }
    frames.push_back(frame);
    return frame;
  }
  unsigned char* NewBytes(int count);
  // Copies the constraints into the intent (no ownership to hand over).
  void SetOperationalConstraints(const OperationalConstraints& value);
  // Builds the operation in place (inside the intent when it fits),
  // replacing any earlier one.
  template <class Operation, class... Args>
  Operation* EmplaceOperation(Args&&... args) {
    SetOperation(nullptr);
    Operation* created;
    bool fitsInside =
        sizeof(Operation) <= sizeof(operationStorage) && alignof(Operation) <= alignof(std::max_align_t);
    if (fitsInside) {
      created = new (operationStorage) Operation(std::forward<Args>(args)...);
    } else {
      created = new Operation(std::forward<Args>(args)...);
    }
    operation = created;
    operationInline = fitsInside;
    return created;
  }
  // Room for numBytes of response data, written by the pipeline before it
  // commits them; the intent holds no response until CommitResponseData.
  unsigned char* PrepareResponseData(int numBytes);
  void CommitResponseData(int numBytes);

  // OperationalUserIntent
  int GetDirection(int index) const override;
  unsigned char* GetByteValues(int index) const override;
  int GetNumRegisters(int index) const override;
  int GetNumBytes(int index) const override;
  UserIntent* Clone(int first, int last) const override;
  void ClearFrames() override;

  void SetUserDataValues(double* values) { userDataValues = values; }
  // The per-frame arrays as set (null when not set).
  const int* GetTypesArray() const { return types; }
  const int* GetNumValuesArray() const { return numValues; }
  void SetNumValues(int numValue, int index);
  // Throws 1268 unless 0 <= index < GetNumFrames().
  void CheckIndex(int index) const;
  int GetActualValueIndex(int frame, int k) const;
  double GetAPIValue(int frame, int k) const;
  void UpdateUserDataValue(double value, int frame, int k);
  // The same by the value's index among all frames' values (0 <= index <
  // the sum of the frames' counts).
  void UpdateUserDataValueAt(int valueIndex, double value) { userDataValues[valueIndex] = value; }
  bool FrameCanCompressNextFrame(int index) const;
  // Merges frames from start on; returns the merged frame's byte count and
  // sets lastMerged, mergedNumValues and mergedBytes (owned by the caller).
  int GetCompressibleFrame(int start, int maxBytes, int operationType, int* lastMerged, int* mergedNumValues,
                           unsigned char** mergedBytes) const;
  bool IsDemoMode() const;
  bool HasDevice() const { return devicePointer != nullptr; }
  // The stored frames, and frame i of them without GetFrame's range check or
  // virtual call, for loops that check their range once. GetNumFrames() may
  // report fewer (the share a loaded operation took), never more.
  int GetNumStoredFrames() const { return static_cast<int>(frames.size()); }
  const Frame& StoredFrame(int index) const { return *frames[static_cast<size_t>(index)]; }
  Frame* const* GetStoredFrames() const { return frames.data(); }
  // The target's connection without a reference count step (the intent
  // holds it); throws as GetConnection does without a target.
  const boost::shared_ptr<Connection>& TargetConnection() const;
  // The target device without a reference count step (the intent holds it).
  ZELDev* GetDevicePointer() const { return devicePointer; }
  bool HasDeviceOrConnection() const { return devicePointer != nullptr || connection.get() != nullptr; }
  bool GetCheckDeviceValidity() const { return checkDeviceValidity && HasDevice(); }
  void SetCheckDeviceValidity(bool check) { checkDeviceValidity = check; }
  void SetSendReceiveTimeoutOverride(int timeoutMs) { sendReceiveTimeoutOverride = timeoutMs; }
  int GetSendReceiveTimeoutOverride() const { return sendReceiveTimeoutOverride; }
  void SetCheckForOldFirmware(bool check) { checkForOldFirmware = check; }
  bool ShouldIndicateOperationPending() const { return indicateOperationPending; }
  void SetWillIndicateOperationPending(bool indicate) { indicateOperationPending = indicate; }
  void SetRetryOnTransactionIDMismatch(bool retry) { retryOnTransactionIDMismatch = retry; }
  void SetAsIgnoredIntent() { ignored = true; }
  bool IsIgnoredIntent() const { return ignored; }
  void ClearBytesToDelete();
  // Handle of the device for log lines, 0 without one.
  int GetLogHandle() const;
  // Device type of the target's attributes; -1 without a target.
  int GetTargetDeviceType() const;
  // The target's user maximum packet bytes, 62 without a target.
  int GetTargetUserMaxNumBytes() const;

 private:
  // The target device is *deviceHolder: the intent's own reference, or the
  // caller's one lent by BorrowDevice.
  boost::shared_ptr<ZELDev> device;
  ZELDev* devicePointer = nullptr;
  const boost::shared_ptr<ZELDev>* deviceHolder = &device;
  boost::shared_ptr<Connection> connection;
  // The target's connection, fetched from the device once per command (the
  // device guards its pointer with a lock); dropped when connectivity is
  // re-established or the target changes.
  mutable boost::shared_ptr<Connection> targetConnection;
  static constexpr int kInlineFrames = 16;
  static constexpr int kInlineBytes = 256;
  static constexpr int kInlineResponseBytes = 128;
  static constexpr size_t kInlineOperationBytes = 1024;

  static bool Within(const void* pointer, const void* begin, size_t size) {
    uintptr_t at = reinterpret_cast<uintptr_t>(pointer);
    uintptr_t start = reinterpret_cast<uintptr_t>(begin);
    return at >= start && at < start + size;
  }
  bool OwnsInline(const Frame* frame) const { return Within(frame, framePool, sizeof(framePool)); }
  bool OwnsInline(const unsigned char* bytes) const { return Within(bytes, byteArena, sizeof(byteArena)); }
  bool OwnsInlineConstraints() const { return constraints == &inlineConstraints; }

  boost::container::small_vector<Frame*, kInlineFrames> frames;
  // Frame has no default constructor: the pool is raw storage of Frames.
  union FrameSlot {
    FrameSlot() {}
    Frame frame;
  };
  FrameSlot framePool[kInlineFrames];
  int framesInPool = 0;
  alignas(std::max_align_t) unsigned char byteArena[kInlineBytes];
  int arenaUsed = 0;
  OperationalConstraints inlineConstraints;
  alignas(std::max_align_t) unsigned char operationStorage[kInlineOperationBytes];
  bool operationInline = false;  // operation lives in operationStorage
  int* numValues = nullptr;
  int* types = nullptr;
  double* userDataValues = nullptr;
  OperationalConstraints* constraints = nullptr;
  ModbusOperation* operation = nullptr;
  int responseDataByteCount = -1;
  bool hasResponseDataBytes = false;
  boost::container::small_vector<unsigned char, kInlineResponseBytes> responseDataBytes;
  int unitID = 1;
  int transactionIDMode = 1;
  boost::container::small_vector<unsigned char*, 4> bytesToDelete;
  int sendReceiveTimeoutOverride = 0;
  bool retryOnTransactionIDMismatch;
  bool checkForOldFirmware;
  bool indicateOperationPending = true;
  bool doCompressToArrays;
  bool checkDeviceValidity = true;
  bool ignored = false;
};

#endif
