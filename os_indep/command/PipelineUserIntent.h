/*
 * The view of an intent that the execution pipeline works with: the frame layout, the chosen
 * ModbusOperation, the device, connection and constraints, the transaction-id mode and the
 * response data. An operation is attached with SetOperation, and HasOperationLoaded tells whether
 * that has happened. Results are stored with SetResponseDataBytes and read back with
 * GetResponseDataBytes and GetNumResponseDataBytes.
 */
#ifndef ZEL_OS_INDEP_COMMAND_PIPELINEUSERINTENT_H
#define ZEL_OS_INDEP_COMMAND_PIPELINEUSERINTENT_H

#include <boost/shared_ptr.hpp>

class Connection;
class Frame;
class ModbusOperation;
class OperationalConstraints;
class ZELDev;

// What the execution pipeline needs of an intent.
class PipelineUserIntent {
 public:
  virtual ~PipelineUserIntent() = default;
  virtual Frame* GetFrame(int index) const = 0;
  virtual int GetNumFrames() const = 0;
  virtual int GetAddress(int index) const = 0;
  virtual int GetType(int index) const = 0;
  virtual int GetNumValues(int index) const = 0;
  virtual void SetOperation(ModbusOperation* operation) = 0;
  virtual void SetResponseDataBytes(const unsigned char* bytes, int numBytes) = 0;
  virtual bool HasOperationLoaded() const = 0;
  virtual ModbusOperation* GetOperation() const = 0;
  // These are returned as shared pointers, so a caller's copy keeps the device or connection alive
  // on its own.
  virtual boost::shared_ptr<ZELDev> GetDevice() const = 0;
  virtual OperationalConstraints* GetConstraints() const = 0;
  virtual int GetUnitID() const = 0;
  virtual int GetTransactionIDMode() const = 0;
  virtual int GetNumResponseDataBytes() const = 0;
  virtual const unsigned char* GetResponseDataBytes() const = 0;
  virtual bool RetryOnTransactionIDMismatch() const = 0;
  virtual bool ShouldCheckForOldFirmware() const = 0;
  virtual void ConditionalEnsureHasConnectivity() = 0;
  virtual boost::shared_ptr<Connection> GetConnection() const = 0;
};

#endif
