#ifndef ZEL_OS_INDEP_STREAM_AUTORESPONSECONNECTION_H
#define ZEL_OS_INDEP_STREAM_AUTORESPONSECONNECTION_H

#include <atomic>
#include <cstdint>

// The channel on which an auto-response device pushes its stream packets: a
// second TCP connection, or the stream endpoint of the USB connection.
class AutoResponseConnection {
 public:
  explicit AutoResponseConnection(int userHandle) : userHandle(userHandle) {}
  AutoResponseConnection(const AutoResponseConnection&) = delete;
  AutoResponseConnection& operator=(const AutoResponseConnection&) = delete;
  virtual ~AutoResponseConnection() = default;

  // Receives up to numBytes into bytes, waiting at most waitMs (a slice of
  // the receive time-out, so that a stop is seen promptly). Returns the bytes
  // received, 0 when none arrived in time, -1 when the read failed (the
  // system error is recorded; IsClosedByPeer tells a closed stream).
  virtual int ReadStream(uint8_t* bytes, int numBytes, int bytesPerPacket, int waitMs) = 0;
  virtual void SetTimeoutMS(unsigned timeoutMs) = 0;
  virtual unsigned GetTimeoutMS() const = 0;
  virtual void CloseAnyStreamConnections() = 0;
  // Logs the failed read and throws 1263 (nothing received) or 1264.
  [[noreturn]] void LogAndThrowError(int expected, int got);
  virtual void InitialFlushIfNeeded() = 0;
  // Ends the transfer side after the threads were joined.
  virtual void EndConnection() = 0;
  // The read time-out of an infinite stream time-out: a slice long enough for
  // a packet, never 0 (a socket reads 0 as "wait for ever").
  static int GetInfiniteTimeoutIncrement(int transfersPerSecond, int msPerPacket);
  virtual void GetHostReceiveBuffer(unsigned* size, unsigned* waiting) = 0;
  // How many bytes a wait for data should let gather before it wakes the
  // reader; a medium that cannot gather ignores it.
  virtual void SetGatherBytes(int) {}
  // A failed stream read on USB is a failed command connection too (they
  // share the device); the TCP stream socket is a connection of its own.
  virtual bool SharesCommandConnection() const = 0;
  // The device closed the stream: no later read can succeed.
  bool IsClosedByPeer() const { return closedByPeer.load(); }

 protected:
  void RecordError(int systemError) { lastErrno = systemError; }
  void MarkClosedByPeer() { closedByPeer.store(true); }

  const int userHandle;
  int lastErrno = 0;
  std::atomic<bool> closedByPeer{false};
};

#endif
