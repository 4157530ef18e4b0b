/*
 * Runs one device stream-out. InitializeStreamOut checks the rate and index, sizes packets, queue
 * and device buffer from the target's data type and the connection's packet size, writes the setup
 * registers and starts a sending thread. The application's WriteBuffer validates values, pushes
 * them into a single-producer, single-consumer queue and wakes the sender. RunSender repeats
 * SamplesToDevice, which pops batches into a scratch array and sends them as register frames
 * through eAddresses. The stopped flag, wakeLock and the wake condition tie both sides together:
 * every wait and sleep ends on a stop, and an error in the sender stops the stream and is reported
 * by the next write.
 */
#include "os_indep/stream/StreamOut.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>

#include "api/DecoratedAPI.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/config/ModbusInterpreter.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"
#include "os_indep/transport/Connection.h"
#include "os_indep/util/Platform.h"
#include "os_indep/util/PlatformFactory.h"

namespace {

// Indexed by the Register enum, so the order must stay TARGET, ALLOCATE, ENABLE, LOOP_NUM_VALUES,
// BUFFER, SET_LOOP, BUFFER_STATUS; SizeFor appends the type name to the BUFFER entry only.
const char* const kRegisterSuffixes[] = {
    "_TARGET",       "_BUFFER_ALLOCATE_NUM_BYTES", "_ENABLE", "_LOOP_NUM_VALUES", "_BUFFER_", "_SET_LOOP",
    "_BUFFER_STATUS"};

// How often a wait for queued values looks again when no write wakes it.
constexpr int kQueueCheckMs = 5;
// How long a write waits for room in a full queue before giving up.
constexpr int kQueueRoomWaitMs = 1000;

}  // namespace

// Until InitializeStreamOut runs, index is -1 and there is no queue, so a WriteBuffer before it
// throws ZELE_STREAM_STOPPED.
StreamOut::StreamOut(int handle, int loopSize) : handle(handle), loopSize(loopSize) {}

StreamOut::~StreamOut() {
  // Stop joins the sender here, before the queue, scratch and locks it uses are destroyed.
  Stop();
  Logger::GetLogger()->Logf(ZEL_TRACE, handle, "stream-out %d destroyed", index);
}

void StreamOut::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(wakeLock);
    // Set under wakeLock so a waiter that has just checked stopped under that lock cannot miss the
    // notify that follows.
    stopped.store(true);
  }
  wake.notify_all();
}

void StreamOut::Stop() {
  RequestStop();
  if (!sender.joinable()) {
    return;
  }
  // A thread cannot join itself, so when Stop runs on the sender thread it detaches instead.
  if (sender.get_id() == boost::this_thread::get_id()) {
    sender.detach();
  } else {
    sender.join();
  }
}

boost::shared_ptr<ZELDev> StreamOut::LockDevice() const {
  // Only a weak reference is kept, so once the device is released any call that needs it ends with
  // ZELE_STREAM_STOPPED.
  boost::shared_ptr<ZELDev> owner = device.lock();
  if (!owner) {
    throw static_cast<int>(ZELE_STREAM_STOPPED);
  }
  return owner;
}

void StreamOut::SizeFor(const boost::shared_ptr<ZELDev>& owner, int target) {
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  int error = ZEL_AddressToType(target, &targetType);
  if (error != 0) {
    logger->Logf(ZEL_ERROR, handle,
                 "Error during SetupOutBufferType code=%d. Problem setting up stream-out buffer.", error);
    throw error;
  }
  // Any target type other than ZEL_UINT16 or ZEL_UINT32 is sized as a 4-byte float. For index 1
  // and a U16 target, the buffer register name is STREAM_OUT1_BUFFER_U16.
  const char* typeName = targetType == ZEL_UINT16 ? "U16" : targetType == ZEL_UINT32 ? "U32" : "F32";
  const int bytesPerValue = targetType == ZEL_UINT16 ? 2 : 4;
  // How many values of this type fit in 4 bytes; ValuesWithStatus and ValuesWithSetLoop give up
  // that many values per extra register in a packet.
  valuesPer4Bytes = targetType == ZEL_UINT16 ? 2 : 1;

  std::string names[NUM_REGISTERS];
  const char* namePointers[NUM_REGISTERS];
  const std::string prefix = "STREAM_OUT" + std::to_string(index);
  for (int i = 0; i < NUM_REGISTERS; ++i) {
    names[i] = prefix + kRegisterSuffixes[i] + (i == BUFFER ? typeName : "");
    namePointers[i] = names[i].c_str();
  }
  // Published names are tried first; only when they do not resolve is the general name lookup
  // used, and only its error is thrown.
  if (!ModbusInterpreter::ResolvePublishedNames(NUM_REGISTERS, namePointers, registerAddresses, registerTypes)) {
    error = ZEL_NamesToAddresses(NUM_REGISTERS, namePointers, registerAddresses, registerTypes);
    if (error != 0) {
      logger->Logf(ZEL_ERROR, handle, "Error during GetStreamAddressesAndTypes code=%d.", error);
      throw error;
    }
  }

  deviceBufferBytes =
      LibraryConfigurations::GetInstance()->GetInt(ZEL_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES);
  const int usable = owner->GetConnection()->GetDevAttributes().GetUserMaxNumBytes();
  // Packet payload comes from the connection's usable bytes less 12. For example, 64 bytes of U16
  // give (64-12)/2-1 = 25 values. From 500 to 522 bytes the extra value is not dropped, and above
  // 522 bytes the payload is fixed at 510 bytes: 255 U16 or 127 four-byte values.
  if (usable < 500) {
    valuesPerWrite = (usable - 12) / bytesPerValue - 1;
  } else if (usable <= 522) {
    valuesPerWrite = (usable - 12) / bytesPerValue;
  } else {
    valuesPerWrite = 510 / bytesPerValue;
  }
  // Half the device buffer in values: a 4096-byte allocation holds 2048 U16 values, so halfBuffer
  // is 1024.
  halfBuffer = deviceBufferBytes / (2 * bytesPerValue);
  const double seconds =
      LibraryConfigurations::GetInstance()->GetInt(ZEL_STREAM_OUT_BUFFER_MAX_NUM_SECONDS) * scanRate;
  // Queue length is the configured seconds times the scan rate, e.g. 20 at 1000 scans/s gives
  // 20000. A product below 1 or at least 1e9 leaves 0, which the check below rejects.
  queueCapacity = seconds >= 1.0 && seconds < 1e9 ? static_cast<size_t>(seconds) : 0;
  // Every batch the sender forms must carry at least one value; a setting
  // that makes one of them empty would have it divide by zero or spin.
  if (valuesPerWrite < 1 || ValuesWithSetLoop() < 1 || halfBuffer < 1 || queueCapacity < 1) {
    logger->Logf(ZEL_ERROR, handle,
                 "Error during InitializeStreamOut: no room for values (values per packet %d, half buffer %d, "
                 "queue %zu)",
                 valuesPerWrite, halfBuffer, queueCapacity);
    throw static_cast<int>(ZELE_INVALID_VALUE);
  }
  // The device must hold the whole loop at once, that is, at most both halves of its buffer.
  if (loopSize > 2 * halfBuffer) {
    logger->Logf(
        ZEL_ERROR, handle,
        "Error during InitializeStreamOut: a loop of %d values does not fit the device buffer of %d values",
        loopSize, 2 * halfBuffer);
    throw static_cast<int>(ZELE_STREAM_OUT_BUFFER_FULL);
  }
}

void StreamOut::InitializeStreamOut(const boost::shared_ptr<ZELDev>& owner, int newIndex, int target,
                                    double newScanRate) {
  std::lock_guard<std::mutex> lock(streamOutLock);
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  // isfinite is needed because NaN fails every comparison and would otherwise pass both range
  // tests.
  if (!std::isfinite(newScanRate) || newScanRate <= 0.0 || newScanRate > MAX_SCAN_RATE) {
    logger->Log(ZEL_ERROR, "Error during InitializeStreamOut Bad ScanRate", handle);
    throw static_cast<int>(ZELE_INVALID_VALUE);
  }
  if (newIndex < 0 || newIndex >= NUM_STREAM_OUTS) {
    logger->Log(ZEL_ERROR, "Error during InitializeStreamOut Bad StreamOutIndex", handle);
    throw static_cast<int>(ZELE_INVALID_STREAM_OUT_INDEX);
  }
  // SizeFor reads index and scanRate, so they are stored first; all of its size checks run before
  // the first register write below.
  index = newIndex;
  scanRate = newScanRate;
  device = owner;
  SizeFor(owner, target);

  // Target, buffer size, enable and loop length are written in this order; the first device error
  // throws and leaves the later registers unwritten.
  WriteRegister(owner, TARGET, target);
  WriteRegister(owner, ALLOCATE, deviceBufferBytes);
  WriteRegister(owner, ENABLE, 1);
  WriteRegister(owner, LOOP_NUM_VALUES, loopSize);

  {
    // The sender holds writeLock for a whole batch, so the queue and scratch are not replaced
    // under it mid-pass; the device buffer is taken as entirely free.
    std::lock_guard<std::mutex> writing(writeLock);
    lastKnownFree = 2 * halfBuffer;
    queue = std::make_unique<boost::lockfree::spsc_queue<double>>(queueCapacity);
    scratch.assign(static_cast<size_t>(valuesPerWrite), 0.0);
  }
  // The thread knows this stream-out only by address: the device owns it,
  // so a replaced stream-out goes with its queue and thread.
  sender = boost::thread([this]() { RunSender(); });
  if (LibraryConfigurations::GetInstance()->GetInt("ZEL_STREAM_THREADS_PRIORITY_MODE") == 1) {
    PlatformFactory::GetPlatform()->SetZELThreadPriority(sender.native_handle(), ZEL_THREAD_PRIORITY_ELEVATED);
  }
}

void StreamOut::WriteRegister(const boost::shared_ptr<ZELDev>& owner, Register which, double value) {
  const int error = ZEL_WriteValues(owner, registerAddresses[which], registerTypes[which], 1, &value);
  if (error != 0) {
    Logger::GetLogger()->Logf(ZEL_ERROR, handle,
                              "Error during InitStreamRegister code=%d. WriteValues (..., %d, %d, %f)", error,
                              registerAddresses[which], registerTypes[which], value);
    throw error;
  }
}

bool StreamOut::ValueFits(int dataType, double value) {
  if (!std::isfinite(value)) {
    return false;
  }
  switch (dataType) {
    case ZEL_UINT16:
      return value >= 0.0 && value <= 65535.0;
    case ZEL_UINT32:
      return value >= 0.0 && value <= 4294967295.0;
    default:
      // Other types are checked against the largest float magnitude, so 1e39 fails and -1e38
      // passes.
      return std::fabs(value) <= std::numeric_limits<float>::max();
  }
}

int StreamOut::WriteBuffer(int n, const double* values) {
  std::lock_guard<std::mutex> lock(streamOutLock);
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  // A sender that stopped on an error leaves its code in senderError, and that code is thrown
  // instead of the generic stop.
  if (stopped.load() || !queue) {
    const int error = senderError.load();
    throw error != 0 ? error : static_cast<int>(ZELE_STREAM_STOPPED);
  }
  if (n < 1) {
    logger->Logf(ZEL_ERROR, handle, "Error during WriteBuffer: %d values", n);
    throw static_cast<int>(ZELE_INVALID_VALUE);
  }
  // More values than the whole queue can hold will never fit, so this fails at once without the
  // one-second wait.
  if (static_cast<size_t>(n) > queueCapacity) {
    logger->Log(ZEL_ERROR, "Error during WriteBuffer. Tried writing more samples than the size of the write queue",
                handle);
    throw static_cast<int>(ZELE_STREAM_OUT_BUFFER_FULL);
  }
  // Every value is checked before any is pushed, so a bad value at any position leaves the queue
  // unchanged.
  for (int i = 0; i < n; ++i) {
    if (!ValueFits(targetType, values[i])) {
      logger->Logf(ZEL_ERROR, handle, "Error during WriteBuffer: value %d (%g) does not fit the target's type", i,
                   values[i]);
      throw static_cast<int>(ZELE_INVALID_VALUE);
    }
  }
  // Because streamOutLock makes this the only producer, the room seen here can only grow before
  // the push. The wait's predicate is checked on each wake and once more at the one-second
  // time-out.
  if (queue->write_available() < static_cast<size_t>(n)) {
    logger->Log(ZEL_ERROR, "Error during WriteBuffer. Will wait 1 second and retry the write", handle);
    std::unique_lock<std::mutex> waiting(wakeLock);
    wake.wait_for(waiting, std::chrono::milliseconds(kQueueRoomWaitMs),
                  [&]() { return stopped.load() || queue->write_available() >= static_cast<size_t>(n); });
    if (stopped.load()) {
      throw static_cast<int>(ZELE_STREAM_STOPPED);
    }
    if (queue->write_available() < static_cast<size_t>(n)) {
      logger->Logf(ZEL_ERROR, handle,
                   "Error during WriteBuffer code=%d. Tried writing %d samples when there was only space for %d "
                   "samples",
                   ZELE_STREAM_OUT_BUFFER_FULL, n, static_cast<int>(queue->write_available()));
      throw static_cast<int>(ZELE_STREAM_OUT_BUFFER_FULL);
    }
  }
  // With room checked above, push should take all n values; a short count ends the write with
  // ZELE_UNKNOWN_ERROR.
  const size_t pushed = queue->push(values, static_cast<size_t>(n));
  if (pushed != static_cast<size_t>(n)) {
    fprintf(stderr, "user value reading stream thread needed to produce %d samples but produced %d\n", n,
            static_cast<int>(pushed));
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
  { std::lock_guard<std::mutex> waking(wakeLock); }
  wake.notify_all();
  return static_cast<int>(queue->write_available());
}

void StreamOut::RunSender() {
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  while (!stopped.load()) {
    int error = 0;
    try {
      SamplesToDevice();
    } catch (int code) {
      error = code;
    } catch (const std::bad_alloc&) {
      fprintf(stderr, "Memory allocation error in StreamOut\n");
      logger->Log(ZEL_ERROR, "Memory allocation error in StreamOut", handle);
      error = ZELE_OUT_OF_MEMORY;
    } catch (const std::length_error& e) {
      std::string text = std::string("Fatal length error in StreamOut: ") + e.what();
      fprintf(stderr, "%s\n", text.c_str());
      logger->Log(ZEL_FATAL, text, handle);
      error = ZELE_INVALID_LENGTH;
    } catch (...) {
      fprintf(stderr, "Unknown error in StreamOut\n");
      logger->Log(ZEL_ERROR, "Unknown error in StreamOut", handle);
      error = ZELE_UNKNOWN_ERROR;
    }
    if (error != 0) {
      // After a stop, a thrown ZELE_STREAM_STOPPED is only the stop showing through, so it is
      // neither recorded nor logged.
      if (!stopped.load()) {
        // Kept for the application's next write: the values it queued will
        // not be played.
        senderError.store(error);
        logger->Logf(ZEL_ERROR, handle, "stream-out %d stopped sending: %d", index, error);
      }
      // Any error ends the thread. Setting stopped also wakes a WriteBuffer waiting for room,
      // which then throws ZELE_STREAM_STOPPED instead of waiting out its second.
      RequestStop();
      return;
    }
  }
}

// Holds wakeLock across the check and the wait, pairing with the empty lock in WriteBuffer; the 5
// ms time-out rechecks the queue even without a notify.
void StreamOut::WaitForQueuedValues() {
  std::unique_lock<std::mutex> waiting(wakeLock);
  while (queue->read_available() == 0) {
    if (stopped.load()) {
      throw static_cast<int>(ZELE_STREAM_STOPPED);
    }
    wake.wait_for(waiting, std::chrono::milliseconds(kQueueCheckMs));
  }
}

// ms is truncated to microseconds, e.g. 2.5 ms waits 2500 µs. A value of 0 or less does not wait,
// but still throws if the stream is already stopped.
void StreamOut::InterruptibleSleepMs(double ms) {
  std::unique_lock<std::mutex> waiting(wakeLock);
  if (ms > 0.0) {
    wake.wait_for(waiting, std::chrono::microseconds(static_cast<int64_t>(ms * 1000.0)),
                  [&]() { return stopped.load(); });
  }
  if (stopped.load()) {
    throw static_cast<int>(ZELE_STREAM_STOPPED);
  }
}

// scratch holds valuesPerWrite values and pop writes through its raw pointer, so count must not
// exceed valuesPerWrite; the callers in this file keep to that.
void StreamOut::PopValues(int count, const char* what) {
  if (queue->pop(scratch.data(), static_cast<size_t>(count)) != static_cast<size_t>(count)) {
    fprintf(stderr, "problem popping stream-out value from queue (%s)\n", what);
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
}

void StreamOut::Execute(int numFrames, const int* addresses, const int* types, const int* directions,
                        const int* counts, double* values, const char* what) {
  // The device is locked on each call, so a device released during a stream makes the next batch
  // throw ZELE_STREAM_STOPPED.
  boost::shared_ptr<ZELDev> owner = LockDevice();
  int failedAddress = 0;
  // values is read for write frames and filled for read frames, frame after frame in the order of
  // addresses; the callers below rely on a read's result landing after the written values.
  const int error = eAddresses(owner, numFrames, addresses, types, directions, counts, values, &failedAddress);
  if (error != 0) {
    Logger::GetLogger()->Logf(ZEL_ERROR, handle, "Error during WriteBuffer eAddresses (%s) call. code=%d", what,
                              error);
    throw error;
  }
}

int StreamOut::ReadBufferStatus() {
  const int address = registerAddresses[BUFFER_STATUS];
  const int type = registerTypes[BUFFER_STATUS];
  const int direction = ZEL_READ;
  const int count = 1;
  double status = 0.0;
  Execute(1, &address, &type, &direction, &count, &status, "read buffer status");
  // Caches the device's free room, truncated to int.
  lastKnownFree = static_cast<int>(status);
  return lastKnownFree;
}

void StreamOut::WriteFullPacket() {
  PopValues(valuesPerWrite, "write max packet size");
  const int address = registerAddresses[BUFFER];
  const int type = registerTypes[BUFFER];
  const int direction = ZEL_WRITE;
  // A full packet carries no extra frame, so it uses the whole payload of valuesPerWrite values.
  Execute(1, &address, &type, &direction, &valuesPerWrite, scratch.data(), "max packet size");
  sentInChunk += valuesPerWrite;
}

void StreamOut::WriteWithBufferStatus() {
  // Leaves room for the status read: with 25 U16 values per packet, 23 values are written and one
  // status value is read.
  const int count = ValuesWithStatus();
  PopValues(count, "write with buffer status");
  std::vector<double> values(scratch.begin(), scratch.begin() + count);
  // The slot the status read fills, placed after the written values.
  values.push_back(0.0);
  const int addresses[2] = {registerAddresses[BUFFER], registerAddresses[BUFFER_STATUS]};
  const int types[2] = {registerTypes[BUFFER], registerTypes[BUFFER_STATUS]};
  const int directions[2] = {ZEL_WRITE, ZEL_READ};
  const int counts[2] = {count, 1};
  Execute(2, addresses, types, directions, counts, values.data(), "write with read buffer status");
  lastKnownFree = static_cast<int>(values.back());
  sentInChunk += count;
}

void StreamOut::WriteWithSetLoopAndBufferStatus(int count) {
  // Checked before setLoopLock is taken, so a stop does not send another closing packet.
  if (stopped.load()) {
    throw static_cast<int>(ZELE_STREAM_STOPPED);
  }
  std::lock_guard<std::mutex> lock(setLoopLock);
  Logger::GetLogger()->Logf(ZEL_TRACE, handle, "stream %d setLoop", index);
  std::vector<double> values;
  std::vector<int> addresses;
  std::vector<int> types;
  std::vector<int> directions;
  std::vector<int> counts;
  // A count of 0 sends only the set-loop write and the status read, two frames instead of three.
  if (count >= 1) {
    PopValues(count, "write with set loop");
    values.assign(scratch.begin(), scratch.begin() + count);
    addresses.push_back(registerAddresses[BUFFER]);
    types.push_back(registerTypes[BUFFER]);
    directions.push_back(ZEL_WRITE);
    counts.push_back(count);
  }
  values.push_back(1.0);
  addresses.push_back(registerAddresses[SET_LOOP]);
  types.push_back(registerTypes[SET_LOOP]);
  directions.push_back(ZEL_WRITE);
  counts.push_back(1);
  values.push_back(0.0);
  addresses.push_back(registerAddresses[BUFFER_STATUS]);
  types.push_back(registerTypes[BUFFER_STATUS]);
  directions.push_back(ZEL_READ);
  counts.push_back(1);
  Execute(static_cast<int>(addresses.size()), addresses.data(), types.data(), directions.data(), counts.data(),
          values.data(), "write with set loop");
  lastKnownFree = static_cast<int>(values.back());
  // A count below 1 sends no values, and std::max keeps a negative count from lowering the tally.
  sentInChunk += std::max(count, 0);
}

void StreamOut::SamplesToDevice() {
  std::lock_guard<std::mutex> writing(writeLock);
  WaitForQueuedValues();
  // The whole waveform in one pass, then the loop is set on it.
  int queued = ValuesQueued();
  for (int packets = queued / valuesPerWrite; packets > 0; --packets) {
    WriteFullPacket();
    queued -= valuesPerWrite;
  }
  // The remainder after full packets is always below valuesPerWrite. With 25 U16 values per
  // packet, closing is 21. If 60 are queued, two full packets go out, then one closing packet of
  // 10. If 74 are queued, two full packets go out, then a closing packet of 3 and one of 21, each
  // setting the loop.
  const int closing = ValuesWithSetLoop();
  if (queued > closing) {
    WriteWithSetLoopAndBufferStatus(queued - closing);
    queued = closing;
  }
  WriteWithSetLoopAndBufferStatus(queued);
  // The tally covers a single pass only.
  sentInChunk = 0;
}
