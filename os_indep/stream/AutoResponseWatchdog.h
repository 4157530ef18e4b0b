#ifndef ZEL_OS_INDEP_STREAM_AUTORESPONSEWATCHDOG_H
#define ZEL_OS_INDEP_STREAM_AUTORESPONSEWATCHDOG_H

#include <cstdint>
#include <memory>
#include <vector>

#include "os_indep/stream/DataArrivalSignal.h"
#include "os_indep/stream/StreamPacketDecoder.h"
#include "os_indep/stream/StreamWatchdog.h"

class AutoResponseConnection;
class StreamByteQueue;

// The watchdog of a stream whose device pushes packets: the reader thread
// takes whole packets off the stream connection, checks their Modbus header
// and queues them; the producer thread converts them into the host buffer.
// The two share only the lock-free byte queue, so the reader never waits for
// conversion nor for the application.
class AutoResponseWatchdog : public StreamWatchdog {
 public:
  AutoResponseWatchdog(const boost::shared_ptr<ZELDev>& device, std::unique_ptr<AutoResponseConnection> connection,
                       StreamBucket* bucket, const ChannelList* channels, bool autoRecovery, double deviceScanRate,
                       unsigned samplesPerPacket, CalibrationStrategy* calibrator, unsigned burstScans);
  ~AutoResponseWatchdog() override;

  void GetHostReceiveBuffer(unsigned* size, unsigned* waiting) override;

  static constexpr int kHeaderBytes = StreamPacketDecoder::HEADER_BYTES;

 protected:
  int DisableForShutdown() override;
  void EndConnection() override;
  void WakeThreads() override;

 private:
  void ReadFromDevice();
  void GetBytes();
  // Receives until the packet buffer holds one whole packet; false when a
  // stop, or an infinite time-out's increment, ended the wait first (a
  // partial packet is kept for the next call: TCP has no packet boundaries).
  bool ReceivePacket();
  void PushToBytesQueue(const uint8_t* bytes, size_t count);
  void ProduceSamples();
  void WriteSamples();
  void PopFromBytesQueue(uint8_t* out, size_t count, const char* name);
  // Reads and drops what the device formed before its stream was disabled;
  // 0, or 1242 when the last packet did not come within timeoutMs.
  int FlushUSBStream(const boost::shared_ptr<ZELDev>& owner, int timeoutMs);

  std::unique_ptr<AutoResponseConnection> connection;
  std::unique_ptr<StreamByteQueue> bytesQueue;
  uint16_t expectedTransactionID = 0;
  int consecutiveMismatches = 0;
  static constexpr int kMismatchLimit = 2;
  std::atomic<int> lastReceivedTransactionID{-1};
  int expectedStreamType;
  int packetBytes;
  double msPerPacket;
  int transfersPerSecond;
  int64_t bytesWaitIncrementUs;
  int receiveTimeoutMode;
  int receiveTimeoutMs;
  bool infiniteTimeout = false;
  // What the reader received and has not queued yet: whole packets, then at
  // most a part of the next.
  std::vector<uint8_t> readerPacket;
  int readerFilled = 0;
  boost::mutex readerLock;
  // The producer's packet and converted samples.
  std::vector<uint8_t> producerPacket;
  std::vector<double> scratch;
  StreamSleeper producerSleeper;
  DataArrivalSignal arrival;
  bool producerStarted = false;
  bool readerStarted = false;
  StreamPacketDecoder decoder;
};

#endif
