#include "os_indep/stream/AutoResponseWatchdog.h"

#include <algorithm>
#include <boost/chrono.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "api/DecoratedAPI.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/device/ZELDev.h"
#include "os_indep/log/Logger.h"
#include "os_indep/stream/AutoResponseConnection.h"
#include "os_indep/stream/CalibrationStrategy.h"
#include "os_indep/stream/ChannelList.h"
#include "os_indep/stream/StreamBucket.h"
#include "os_indep/stream/StreamByteQueue.h"
#include "os_indep/transport/Connection.h"
#include "os_indep/util/Platform.h"

namespace {

constexpr int kStreamTypeAvian = StreamPacketDecoder::STREAM_TYPE_AVIAN;
constexpr int kStreamTypeOsprey = StreamPacketDecoder::STREAM_TYPE_OSPREY;
constexpr int kSliceMs = 50;
constexpr int kStopFlushTimeoutMs = 10;
// The device's transaction ID of the next stream packet it forms.
constexpr int kLastStreamTransactionIDAddress = 4038;
// Packets one receive may take at once.
constexpr int kPacketsPerReceive = 32;
// How much data the reader lets arrive before it wakes (TCP).
constexpr double kGatherMs = 25.0;
// A missed wake of the producer costs at most this long.
constexpr int64_t kMinimalWaitUs = 20000;

}  // namespace

AutoResponseWatchdog::AutoResponseWatchdog(const boost::shared_ptr<ZELDev>& owner,
                                           std::unique_ptr<AutoResponseConnection> streamConnection,
                                           StreamBucket* bucket, const ChannelList* channels, bool autoRecovery,
                                           double deviceScanRate, unsigned samplesPerPacket,
                                           CalibrationStrategy* calibrator, unsigned burstScans)
    : StreamWatchdog(owner, bucket, channels, autoRecovery, deviceScanRate, samplesPerPacket, calibrator,
                     burstScans),
      connection(std::move(streamConnection)),
      expectedStreamType(deviceType == ZEL_dtOSPREY ? kStreamTypeOsprey : kStreamTypeAvian),
      packetBytes(static_cast<int>(samplesPerPacket) * 2 + kHeaderBytes),
      msPerPacket(1000.0 * samplesPerPacket / (wordsPerScan * deviceScanRate)),
      readerPacket(static_cast<size_t>(packetBytes) * kPacketsPerReceive),
      producerPacket(static_cast<size_t>(packetBytes)),
      scratch(StreamPacketDecoder::OutputCapacity(expectedStreamType, samplesPerPacket, *channels)),
      decoder(handle, expectedStreamType, channels, calibrator, burstScans) {
  boost::shared_ptr<LibraryConfigurations> configs = LibraryConfigurations::GetInstance();
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  transfersPerSecond = configs->GetStreamTransfersPerSecond();
  bytesWaitIncrementUs = configs->GetInt("ZEL_STREAM_BYTES_WAIT_INCREMENT");
  if (bytesWaitIncrementUs <= 0) {
    bytesWaitIncrementUs = static_cast<int64_t>(1000.0 * msPerPacket * 0.5);
  }
  if (bytesWaitIncrementUs < 1) {
    bytesWaitIncrementUs = 1;
  }

  receiveTimeoutMode = configs->GetInt("ZEL_STREAM_RECEIVE_TIMEOUT_MODE");
  if (receiveTimeoutMode == ZEL_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL) {
    receiveTimeoutMs = configs->GetInt("ZEL_STREAM_RECEIVE_TIMEOUT_MS");
    if (receiveTimeoutMs == 0) {
      infiniteTimeout = true;
      receiveTimeoutMs =
          AutoResponseConnection::GetInfiniteTimeoutIncrement(transfersPerSecond, static_cast<int>(msPerPacket));
      logger->Logf(ZEL_TRACE, handle,
                   "Infinite AutoResponse stream timeout detected. Using increments of %d milliseconds",
                   receiveTimeoutMs);
    }
  } else if (msPerPacket >= 1000.0) {
    receiveTimeoutMs = static_cast<int>(msPerPacket * 25 + 1000);
  } else {
    receiveTimeoutMs = static_cast<int>(msPerPacket * 100 + 1000);
  }
  logger->Logf(ZEL_TRACE, handle, "AutoResponse stream timeout: %d ms", receiveTimeoutMs);
  connection->SetTimeoutMS(static_cast<unsigned>(receiveTimeoutMs));
  // At high rates the reader wakes for a few milliseconds' worth of packets
  // instead of for each one: every wake-up of the two threads costs more
  // than converting a packet.
  int gatherPackets = static_cast<int>(kGatherMs / msPerPacket);
  connection->SetGatherBytes(std::max(1, std::min(gatherPackets, kPacketsPerReceive / 2)) * packetBytes);

  deviceSleeper = StreamSleeper(msPerPacket, 1, samplesPerPacket, wordsPerScan, "device");
  sleeperTemplate = deviceSleeper;
  producerSleeper = StreamSleeper(msPerPacket, 1, samplesPerPacket, wordsPerScan, "bytesQueueProducer");
  bytesQueue = std::make_unique<StreamByteQueue>(
      StreamByteQueue::CapacityFor(deviceScanRate, wordsPerScan, samplesPerPacket));

  // Stale packets of an earlier stream must not be taken for this one's.
  connection->InitialFlushIfNeeded();
  StartThread(
      &readerThread, [this]() { ReadFromDevice(); }, ZEL_THREAD_PRIORITY_HIGHEST);
  StartThread(
      &producerThread, [this]() { ProduceSamples(); }, ZEL_THREAD_PRIORITY_ELEVATED);

  std::ostringstream text;
  text << "AutoResponse streaming initialized. "
       << "ZEL buffer size: " << bucket->GetNumWritable() / channels->numChannels << " scans"
       << ", deviceScanRate: " << deviceScanRate << ", dataWordsPerPacket: " << samplesPerPacket
       << ", expected time per packet: " << msPerPacket << " ms"
       << " (to maintain " << transfersPerSecond << " iterations per second)"
       << ", num scans (burst): " << burstScans;
  logger->Log(ZEL_TRACE, text.str(), handle);
}

AutoResponseWatchdog::~AutoResponseWatchdog() {
  Teardown();
}

void AutoResponseWatchdog::WakeThreads() {
  arrival.WakeAll();
}

void AutoResponseWatchdog::EndConnection() {
  connection->EndConnection();
}

void AutoResponseWatchdog::GetHostReceiveBuffer(unsigned* size, unsigned* waiting) {
  boost::lock_guard<boost::mutex> lock(stopLock);
  connection->GetHostReceiveBuffer(size, waiting);
}

int AutoResponseWatchdog::DisableForShutdown() {
  // Not while a packet is being read: the reader sees the stop after it.
  boost::lock_guard<boost::mutex> reading(readerLock);
  const bool alreadyStopped = stopRequested.load();
  const int timeoutBeforeStop = static_cast<int>(connection->GetTimeoutMS());
  int error = StreamWatchdog::DisableForShutdown();
  try {
    connection->SetTimeoutMS(kStopFlushTimeoutMs);
  } catch (int) {
    // The socket is closing anyway.
  }
  if (error == 0 && !alreadyStopped && deviceType == ZEL_dtOSPREY) {
    boost::shared_ptr<ZELDev> owner = device.lock();
    if (owner && owner->GetConnection()->GetConnectionType() == ZEL_CONNECTION_TYPE_USB) {
      error = FlushUSBStream(owner, timeoutBeforeStop);
    }
  }
  return error;
}

int AutoResponseWatchdog::FlushUSBStream(const boost::shared_ptr<ZELDev>& owner, int timeoutMs) {
  // The Osprey keeps the packets it formed before the disable in its USB
  // stream FIFO; left there they would be taken for the next stream's. They
  // are read and dropped here (the reader thread no longer reads: the
  // caller holds the reader lock) until the last one the device reports.
  boost::shared_ptr<Logger> logger = Logger::GetLogger();
  uint32_t nextID = 0;
  int error = ZEL_ReadUINT32(owner, kLastStreamTransactionIDAddress, 1, &nextID);
  if (error != 0) {
    logger->Logf(ZEL_ERROR, handle, "Unable to get last device transaction id: %d", error);
    return 0;
  }
  if (nextID == 0 && lastReceivedTransactionID.load() < 0) {
    // Nothing was ever sent.
    logger->Log(ZEL_INFO, "AutoResponseWatchdog successfully flushed", handle);
    return 0;
  }
  const int target = static_cast<int>((nextID + 0xFFFFu) & 0xFFFFu);
  using Clock = boost::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + boost::chrono::milliseconds(std::max(timeoutMs, 1));
  while (lastReceivedTransactionID.load() != target) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      logger->Log(ZEL_WARNING, "AutoResponseWatchdog timed out on flush operation", handle);
      return ZELE_STREAM_FLUSH_TIMEOUT;
    }
    const int leftMs = static_cast<int>(boost::chrono::ceil<boost::chrono::milliseconds>(deadline - now).count());
    const int received = connection->ReadStream(readerPacket.data() + readerFilled,
                                                static_cast<int>(readerPacket.size()) - readerFilled, packetBytes,
                                                std::max(1, std::min(kSliceMs, leftMs)));
    if (received > 0) {
      readerFilled += received;
    } else if (received < 0 && connection->IsClosedByPeer()) {
      logger->Log(ZEL_WARNING, "AutoResponseWatchdog timed out on flush operation", handle);
      return ZELE_STREAM_FLUSH_TIMEOUT;
    }
    int offset = 0;
    for (; readerFilled - offset >= packetBytes; offset += packetBytes) {
      lastReceivedTransactionID.store(StreamPacketDecoder::BigEndian16(readerPacket.data() + offset));
    }
    std::memmove(readerPacket.data(), readerPacket.data() + offset, static_cast<size_t>(readerFilled - offset));
    readerFilled -= offset;
  }
  logger->Log(ZEL_INFO, "AutoResponseWatchdog successfully flushed", handle);
  return 0;
}

// ---------------------------------------------------------------- reader

void AutoResponseWatchdog::ReadFromDevice() {
  if (started.load() && stopReason.load() != ZELE_STREAM_BURST_COMPLETE) {
    if (!readerStarted) {
      deviceSleeper.MarkStartTime();
      readerStarted = true;
    }
    GetBytes();
  } else {
    deviceSleeper.IdleSleep(&stopRequested);
  }
}

bool AutoResponseWatchdog::ReceivePacket() {
  using Clock = boost::chrono::steady_clock;
  Clock::time_point waitingSince = Clock::now();
  while (readerFilled < packetBytes) {
    if (stopping.load() || stopRequested.load()) {
      return false;
    }
    int timeoutMs = static_cast<int>(connection->GetTimeoutMS());
    int waitedMs = static_cast<int>(
        boost::chrono::duration_cast<boost::chrono::milliseconds>(Clock::now() - waitingSince).count());
    if (waitedMs >= timeoutMs) {
      if (infiniteTimeout) {
        Logger::GetLogger()->Log(ZEL_TRACE, "No bytes read for stream durring infinate timeout", handle);
        return false;
      }
      connection->LogAndThrowError(packetBytes, readerFilled > 0 ? readerFilled : -1);
    }
    int slice = std::max(1, std::min(kSliceMs, timeoutMs - waitedMs));
    // As much as has arrived, up to the buffer's end: at high rates one
    // receive takes many packets.
    int received =
        connection->ReadStream(readerPacket.data() + readerFilled,
                               static_cast<int>(readerPacket.size()) - readerFilled, packetBytes, slice);
    if (received > 0) {
      readerFilled += received;
      waitingSince = Clock::now();
    } else if (received < 0) {
      if (infiniteTimeout && !connection->IsClosedByPeer()) {
        Logger::GetLogger()->Log(ZEL_TRACE, "No bytes read for stream durring infinate timeout", handle);
        return false;
      }
      connection->LogAndThrowError(packetBytes, -1);
    }
  }
  return true;
}

void AutoResponseWatchdog::GetBytes() {
  if (burstDone.load() || stopping.load() || stopRequested.load()) {
    return;
  }
  // Paces only when no whole packet is left over from the last receive.
  if (readerFilled < packetBytes) {
    deviceSleeper.VariableSleep(&stopRequested);
  }
  boost::lock_guard<boost::mutex> lock(readerLock);
  if (burstDone.load() || stopping.load() || stopRequested.load()) {
    return;
  }
  try {
    if (readerFilled < packetBytes && !ReceivePacket()) {
      return;
    }
    int offset = 0;
    while (readerFilled - offset >= packetBytes && !burstDone.load()) {
      const uint8_t* packet = readerPacket.data() + offset;
      offset += packetBytes;
      try {
        int received = -1;
        try {
          decoder.CheckModbusHeader(packet, expectedTransactionID, packetBytes - 6, &received);
        } catch (int) {
          lastReceivedTransactionID.store(received);
          throw;
        }
        lastReceivedTransactionID.store(received);
        consecutiveMismatches = 0;
      } catch (int code) {
        if (code != ZELE_TRANSACTION_ID_ERR) {
          consecutiveMismatches = 0;
          throw;
        }
        ++consecutiveMismatches;
        // One stray packet is dropped; a second in a row means packets are
        // being lost and the data would have a gap nobody reported.
        if (consecutiveMismatches < kMismatchLimit) {
          continue;
        }
        Logger::GetLogger()->Logf(ZEL_ERROR, handle, "Transaction ID was not correct for %d attempts",
                                  consecutiveMismatches);
        consecutiveMismatches = 0;
        throw;
      }
      expectedTransactionID = static_cast<uint16_t>(expectedTransactionID + 1);
      // Only a packet whose header passed may end the burst: a stray one must
      // not stop reading before the last data arrived.
      if (burst && StreamPacketDecoder::BigEndian16(packet + 12) == ZELE_STREAM_BURST_COMPLETE) {
        burstDone.store(true);
      }
      PushToBytesQueue(packet, static_cast<size_t>(packetBytes));
    }
    // A packet cut by the end of a receive waits for its rest.
    std::memmove(readerPacket.data(), readerPacket.data() + offset, static_cast<size_t>(readerFilled - offset));
    readerFilled -= offset;
  } catch (int code) {
    bool timedOut = code == ZELE_NO_RESPONSE || code == ZELE_INCORRECT_NUM_RESPONSE_BYTES;
    bool tolerated =
        (receiveTimeoutMode == ZEL_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL || burst) && !connection->IsClosedByPeer();
    if (timedOut && tolerated) {
      return;
    }
    // Only an error that ends the stream marks the shared USB connection
    // failed; the TCP stream socket is not the command connection.
    if (timedOut && connection->SharesCommandConnection()) {
      boost::shared_ptr<ZELDev> owner = device.lock();
      if (owner) {
        owner->GetConnection()->SetState(ZEL_STATE_COMMUNICATION_FAILED);
      }
    }
    throw;
  }
}

void AutoResponseWatchdog::PushToBytesQueue(const uint8_t* bytes, size_t count) {
  while (!bytesQueue->Push(bytes, count)) {
    if (stopRequested.load()) {
      return;
    }
    boost::this_thread::sleep_for(boost::chrono::microseconds(1));
  }
  arrival.Notify();
}

// ---------------------------------------------------------------- producer

void AutoResponseWatchdog::ProduceSamples() {
  if (started.load() && stopReason.load() != ZELE_STREAM_BURST_COMPLETE) {
    WriteSamples();
  } else {
    producerSleeper.IdleSleep(&stopRequested);
  }
}

void AutoResponseWatchdog::PopFromBytesQueue(uint8_t* out, size_t count, const char* name) {
  while (bytesQueue->ReadAvailable() < count) {
    if (stopRequested.load()) {
      throw static_cast<int>(ZELE_STREAM_STOPPED);
    }
    // Woken by the reader's push; the increment only bounds a missed wake.
    arrival.WaitFor(std::chrono::microseconds(std::max<int64_t>(bytesWaitIncrementUs, kMinimalWaitUs)),
                    [&]() { return bytesQueue->ReadAvailable() >= count || stopRequested.load(); });
  }
  if (!bytesQueue->Pop(out, count)) {
    fprintf(stderr, "Sample-producing stream thread needed to consume %u %s bytes but consumed %u\n",
            static_cast<unsigned>(count), name, 0u);
    throw static_cast<int>(ZELE_UNKNOWN_ERROR);
  }
}

void AutoResponseWatchdog::WriteSamples() {
  if (!producerStarted) {
    producerSleeper.MarkStartTime();
    producerStarted = true;
  }
  // No pacing sleep here: the wait for bytes is woken by the reader, so the
  // producer runs once per packet that arrives and never polls.
  uint8_t* packet = producerPacket.data();
  PopFromBytesQueue(packet, 8, "header");
  int length = StreamPacketDecoder::BigEndian16(packet + 4);
  if (length - 2 != packetBytes - 8) {
    // The reader checked every length it queued: the queue itself is broken.
    throw static_cast<int>(ZELE_INCORRECT_MODBUS_LENGTH);
  }
  PopFromBytesQueue(packet + 8, static_cast<size_t>(length - 2), "frame");

  StreamPacketStatus header = decoder.ParseStreamHeader(packet);
  int deviceScanBacklog;
  if (expectedStreamType == kStreamTypeOsprey) {
    // The backlog field counts 16 scans, except in the packet that ends an
    // auto-recovery, where it places the dummy scan.
    deviceScanBacklog =
        header.status == ZELE_STREAM_AUTO_RECOVERY_END ? static_cast<int>(samplesPerPacket) : header.backlog * 16;
  } else {
    deviceScanBacklog = header.backlog / static_cast<int>(2 * channels->numChannels);
  }
  deviceSleeper.UpdateScansBacklog(deviceScanBacklog);
  unsigned count = expectedStreamType == kStreamTypeOsprey
                       ? decoder.ExtractSamplesFromType17(packet + kHeaderBytes, samplesPerPacket, header,
                                                          scratch.data(), scratch.size())
                       : decoder.ExtractSamplesFromType16(packet + kHeaderBytes, samplesPerPacket, header.status,
                                                          scratch.data());
  WriteCalibratedSamplesToBuffer(count, scratch.data(), deviceScanBacklog, header.skippedScans, header.status);
  // After the samples: the end of a burst is published only once its data is in.
  if (header.status == ZELE_STREAM_BURST_COMPLETE) {
    RecordStopReason(ZELE_STREAM_BURST_COMPLETE);
  }
}
