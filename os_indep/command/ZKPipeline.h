#ifndef ZEL_OS_INDEP_COMMAND_ZKPIPELINE_H
#define ZEL_OS_INDEP_COMMAND_ZKPIPELINE_H

#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

class Buffer;
class ModbusOperation;
class TransactionIDGenerator;
class UserIntent;
class ZELDev;
struct StreamInitializer;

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

  // Stream setup (ZKPipelineStream.cpp). Each throws its error code.
  //
  // Configures the device stream, reads back the rate the device really uses
  // (written to *scanRate) and installs the stream manager on the device. The
  // caller holds the device's stream lock.
  static void PrepareStream(const boost::shared_ptr<ZELDev>& device, const StreamInitializer& init,
                            double* scanRate);
  static void DeviceStreamSetup(const boost::shared_ptr<ZELDev>& device, const StreamInitializer& init,
                                double requestedRate);
  static double ResolveStreamScanRate(const boost::shared_ptr<ZELDev>& device);
  static unsigned ResolveStreamNumScans(const boost::shared_ptr<ZELDev>& device);
  static int CountStream16BitWordsPerScan(const boost::shared_ptr<ZELDev>& device, const StreamInitializer& init);
  static unsigned LimitDataWordsPerPacket(const boost::shared_ptr<ZELDev>& device, const StreamInitializer& init,
                                          double rate);
  static int ResolveMaxSamples(int packetMaxBytes) { return (packetMaxBytes - 16) / 2; }
  // Stops and frees the device's stream manager, if any. Its callback
  // thread, if one runs, is handed back for the caller to join once it has
  // let go of the stream lock (the callback may be waiting for that lock).
  static boost::thread ClearAnyPreexistingStream(const boost::shared_ptr<ZELDev>& device);

 private:
  static void RunWithRecovery(UserIntent* intent, Buffer* userBuffer, int* errorAddress);
};

#endif
