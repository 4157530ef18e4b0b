#ifndef ZEL_OS_INDEP_COMMAND_ZKPIPELINE_H
#define ZEL_OS_INDEP_COMMAND_ZKPIPELINE_H

#include <boost/shared_ptr.hpp>

class Buffer;
class ModbusOperation;
class TransactionIDGenerator;
class UserIntent;

// Drives a built user intent to the device and back: chooses the operation
// type, condenses and splits to the packet size, runs the operation under
// the device's lock (whole command) and the connection's lock (one
// execution), recovers once from a communication failure, and decodes the
// response into the caller's values.
class ZKPipeline {
 public:
  // Feedback, chunked feedbacks and plain packets all allowed.
  static void SetDefaultConstraints(UserIntent* intent);
  static void PrepareIntent(UserIntent* intent, int maxBytes);
  static int GetOperationType(UserIntent* intent);
  // Condenses the frames and builds the operation inside the intent.
  static ModbusOperation* CompressIntentAndCreateOperation(int type, TransactionIDGenerator& generator,
                                                           UserIntent* intent, int maxBytes);
  static void ExecuteIntent(UserIntent* intent, int* errorAddress);
  static void InternalExecute(UserIntent* intent, Buffer* userBuffer, int* errorAddress);
  static void ParseResponse(UserIntent* intent);
  static void UpdateValues(const unsigned char* bytes, int numBytes, UserIntent* intent);
  // Appends a one-value frame whose bytes the intent owns.
  static void AddFrame(int address, int type, int direction, double* value, UserIntent* intent);

 private:
  static void RunWithRecovery(UserIntent* intent, Buffer* userBuffer, int* errorAddress);
};

#endif
