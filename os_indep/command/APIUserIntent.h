/*
 * Declares the abstract interface the register-access layer calls on an intent. Callers hand in
 * frames plus per-frame types and value counts, attach a device and a connection, and read back
 * command and response byte images. The Is/Can queries report whether preparing, executing,
 * parsing or array compression may be attempted.
 */
#ifndef ZEL_OS_INDEP_COMMAND_APIUSERINTENT_H
#define ZEL_OS_INDEP_COMMAND_APIUSERINTENT_H

#include <boost/shared_ptr.hpp>

// Forward declarations are enough because these types appear only as raw pointers or inside
// shared_ptr.
class Connection;
class Frame;
class OperationalConstraints;
class ZELDev;

// What the register-access layer needs of an intent.
class APIUserIntent {
 public:
  // A virtual destructor lets an intent deleted through this base run the derived cleanup.
  virtual ~APIUserIntent() = default;
  virtual void AddFrame(Frame* frame) = 0;
  virtual void SetTypes(int* types) = 0;
  virtual void SetNumValues(int* numValues) = 0;
  virtual void GetCommandBytes(unsigned char* out) = 0;
  virtual void GetResponseBytes(unsigned char* out) = 0;
  virtual bool CanAttemptCompressToArrays() const = 0;
  virtual bool IsPreparable() const = 0;
  virtual bool IsExecutable() const = 0;
  virtual bool IsParsable() const = 0;
  virtual void SetDataBytesViaFeedbackResponseBytes(const unsigned char* bytes) = 0;
  // The device is held in a shared_ptr, so the intent shares its ownership.
  virtual void SetDevice(boost::shared_ptr<ZELDev> device) = 0;
  virtual void SetConnection(boost::shared_ptr<Connection> connection) = 0;
  virtual boost::shared_ptr<ZELDev> GetDevice() const = 0;
  virtual boost::shared_ptr<Connection> GetConnection() const = 0;
  virtual void SetDeviceByHandle(int handle) = 0;
  virtual void SetOperationalConstraints(OperationalConstraints* constraints) = 0;
  virtual int GetNumFrames() const = 0;
  virtual void SetUnitID(int unitID) = 0;
  virtual void SetTransactionIDMode(int mode) = 0;
  virtual void SetDoCompressToArrays(bool compress) = 0;
  virtual void ConditionalCompressToArrays(int operationType) = 0;
  virtual void CompressToArrays(int operationType) = 0;
  virtual void PromiseToDelete(unsigned char* bytes) = 0;
};

#endif
