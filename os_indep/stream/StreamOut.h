#ifndef ZEL_OS_INDEP_STREAM_STREAMOUT_H
#define ZEL_OS_INDEP_STREAM_STREAMOUT_H

#include <atomic>
#include <boost/lockfree/spsc_queue.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>
#include <boost/weak_ptr.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZELDev;

// One of a device's four stream-outs: the device writes one value of its
// output buffer to the target register per scan of the running stream, and a
// sending thread of its own keeps that buffer filled from the host queue the
// application writes to. This class plays a waveform the device repeats
// (periodic: the values are sent once, then the loop is set); the aperiodic
// subclass forwards a sequence as the device frees room for it.
//
// Locks: the stream-out lock serialises the application's writes and the
// stop; the write lock is the sending thread's for each batch it sends; the
// set-loop lock serialises closing packets. The queue between application
// and sender is lock-free (one producer, one consumer).
class StreamOut {
 public:
  static constexpr double MAX_SCAN_RATE = 100000.0;
  static constexpr int NUM_STREAM_OUTS = 4;

  // loopSize: the number of values the device repeats (periodic), 0 for a
  // sequence (aperiodic).
  StreamOut(int handle, int loopSize);
  StreamOut(const StreamOut&) = delete;
  StreamOut& operator=(const StreamOut&) = delete;
  // Stops and joins the sending thread (unless this is that thread).
  virtual ~StreamOut();

  // Configures the device's stream-out and starts the sending thread. Every
  // argument and every size derived from them is checked before anything is
  // written: 1232 for the index, 1255 for a rate that is not in (0, 100000]
  // or sizes that come to nothing, 1258 for a loop larger than the device's
  // buffer; then the register map's or the device's error.
  void InitializeStreamOut(const boost::shared_ptr<ZELDev>& device, int index, int target, double scanRate);
  // Queues n values for the device; returns the room left in the queue.
  // Throws 1303 once stopped (or the error that stopped the sender), 1255
  // for n < 1 or a value the target's type cannot hold, 1258 when they do
  // not fit (after waiting a second for room). Nothing is queued on error.
  int WriteBuffer(int n, const double* values);
  // Ends the sending thread: a sleep or wait ends at once, a batch being
  // sent is finished. Joins it unless called from it.
  void Stop();
  // The same without waiting for the thread (it ends by itself).
  void RequestStop();

  // Whether a register of the data type can take the value (finite; a
  // whole-number type's range).
  static bool ValueFits(int dataType, double value);

  double GetScanRate() const { return scanRate; }
  int GetLoopSize() const { return loopSize; }
  int GetIndex() const { return index; }
  bool IsStopped() const { return stopped.load(); }
  // Values per packet and half the device buffer, as sized at
  // initialization.
  int GetValuesPerWrite() const { return valuesPerWrite; }
  int GetHalfBufferValues() const { return halfBuffer; }

 protected:
  // One pass of the sending thread; throws an error code to end it.
  virtual void SamplesToDevice();

  // Waits until the queue holds values; throws 1303 when stopped meanwhile.
  void WaitForQueuedValues();
  // Sleeps up to ms, ending early on a stop; throws 1303 when stopped.
  void InterruptibleSleepMs(double ms);
  // The device's free room in values, read now.
  int ReadBufferStatus();
  void WriteFullPacket();
  void WriteWithBufferStatus();
  void WriteWithSetLoopAndBufferStatus(int count);

  int ValuesQueued() const { return static_cast<int>(queue->read_available()); }

  // w: values of a packet that also reads the status; l: of one that also
  // sets the loop.
  int ValuesWithStatus() const { return valuesPerWrite - valuesPer4Bytes; }
  int ValuesWithSetLoop() const { return valuesPerWrite - 2 * valuesPer4Bytes; }

  const int handle;
  const int loopSize;
  int index = -1;
  double scanRate = 0.0;
  int valuesPerWrite = 0;
  int valuesPer4Bytes = 1;
  int halfBuffer = 0;
  int lastKnownFree = 0;
  int sentInChunk = 0;
  // The sending thread's, for each pass.
  std::mutex writeLock;

 private:
  enum Register { TARGET, ALLOCATE, ENABLE, LOOP_NUM_VALUES, BUFFER, SET_LOOP, BUFFER_STATUS, NUM_REGISTERS };

  void RunSender();
  void SizeFor(const boost::shared_ptr<ZELDev>& device, int target);
  void WriteRegister(const boost::shared_ptr<ZELDev>& device, Register which, double value);
  // Pops count values into the packet's scratch; 1221 when fewer are there.
  void PopValues(int count, const char* what);
  // Runs the frames on the device; logs and throws an error.
  void Execute(int numFrames, const int* addresses, const int* types, const int* directions, const int* counts,
               double* values, const char* what);
  boost::shared_ptr<ZELDev> LockDevice() const;

  boost::weak_ptr<ZELDev> device;
  int targetType = 0;
  int deviceBufferBytes = 0;
  int registerAddresses[NUM_REGISTERS] = {};
  int registerTypes[NUM_REGISTERS] = {};
  std::unique_ptr<boost::lockfree::spsc_queue<double>> queue;
  size_t queueCapacity = 0;
  std::vector<double> scratch;

  std::atomic<bool> stopped{false};
  std::atomic<int> senderError{0};
  std::mutex streamOutLock;
  std::mutex setLoopLock;
  // Wakes the sender's sleeps and waits at a stop or when values arrive.
  std::mutex wakeLock;
  std::condition_variable wake;
  boost::thread sender;
};

#endif
