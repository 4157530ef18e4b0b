/*
 * Implements StreamSleeper's pacing on the shared Chronos, with times read as microseconds since
 * 1970. VariableSleep turns the words still missing from a packet and the packet time left into
 * one pause. IdleSleep and CallbackSleep give short pauses derived only from the packet time.
 * MarkStartTime and each VariableSleep set the mark the next VariableSleep measures from, and
 * UpdateScansBacklog feeds it the device backlog.
 */
#include "os_indep/stream/StreamSleeper.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cmath>

#include "os_indep/config/LibraryConfigurations.h"

namespace {

const boost::posix_time::ptime EPOCH(boost::gregorian::date(1970, 1, 1));

}  // namespace

StreamSleeper::StreamSleeper()
    : startMark(UNSET),
      lastMark(UNSET),
      name(""),
      scansBacklog(0),
      wordsPerScan(0),
      expectedMsPerPacket(0.0),
      packetSizeWords(0),
      sleepFactor(LibraryConfigurations::DEFAULT_STREAM_SLEEP_FACTOR),
      initialized(false),
      chronos(std::make_shared<Chronos>()) {}

StreamSleeper::StreamSleeper(double msPerPacket, unsigned multiplier, unsigned samplesPerPacket,
                             unsigned wordsPerScanFactor, const char* sleeperName)
    : startMark(UNSET),
      lastMark(UNSET),
      name(sleeperName),
      scansBacklog(0),
      wordsPerScan(wordsPerScanFactor),
      expectedMsPerPacket(msPerPacket * multiplier),
      packetSizeWords(multiplier * samplesPerPacket),
      sleepFactor(LibraryConfigurations::GetInstance()->GetStreamSleepFactor()),
      initialized(true),
      chronos(std::make_shared<Chronos>()) {}

// Atomics cannot be copy-initialized from another atomic, so the marks start UNSET and CopyFrom
// overwrites every field.
StreamSleeper::StreamSleeper(const StreamSleeper& other) : startMark(UNSET), lastMark(UNSET), scansBacklog(0) {
  CopyFrom(other);
}

StreamSleeper& StreamSleeper::operator=(const StreamSleeper& other) {
  if (this != &other) {
    CopyFrom(other);
  }
  return *this;
}

void StreamSleeper::CopyFrom(const StreamSleeper& other) {
  // Each field is copied on its own, so a copy taken while another thread writes may mix marks
  // from two moments.
  startMark.store(other.startMark.load(std::memory_order_relaxed), std::memory_order_relaxed);
  lastMark.store(other.lastMark.load(std::memory_order_relaxed), std::memory_order_relaxed);
  name = other.name;
  scansBacklog.store(other.scansBacklog.load(std::memory_order_relaxed), std::memory_order_relaxed);
  wordsPerScan = other.wordsPerScan;
  expectedMsPerPacket = other.expectedMsPerPacket;
  packetSizeWords = other.packetSizeWords;
  sleepFactor = other.sleepFactor;
  initialized = other.initialized;
  // The clock is shared: copies read and sleep on the same Chronos.
  chronos = other.chronos;
}

int64_t StreamSleeper::NowMicroseconds() const {
  const boost::posix_time::ptime now = chronos->GetTime();
  // A special time (such as not-a-date-time) reads as 0 microseconds.
  if (now.is_special()) {
    return 0;
  }
  return (now - EPOCH).total_microseconds();
}

void StreamSleeper::IdleSleep(const std::atomic<bool>* stop) {
  // One hundredth of the packet time, at least 1 ms: 250 ms per packet sleeps 2 ms, and the
  // default-constructed sleeper 1 ms.
  const int64_t ms = std::max<int64_t>(1, static_cast<int64_t>(expectedMsPerPacket / 100));
  chronos->SleepMS(ms, stop);
}

void StreamSleeper::CallbackSleep(const std::atomic<bool>* stop) {
  // Grows with the logarithm of the packet time, at least 1 us: 99 ms per packet gives about 1999
  // us, while 0 ms makes the logarithm negative and the 1 us floor applies.
  const int64_t us = std::max<int64_t>(1, static_cast<int64_t>(1000 * std::log10(0.984118 + expectedMsPerPacket)));
  chronos->Sleep(us, stop);
}

void StreamSleeper::MarkStartTime() {
  startMark.store(NowMicroseconds(), std::memory_order_relaxed);
}

void StreamSleeper::Clear() {
  startMark.store(UNSET, std::memory_order_relaxed);
  lastMark.store(UNSET, std::memory_order_relaxed);
}

void StreamSleeper::VariableSleep(const std::atomic<bool>* stop) {
  if (!initialized) {
    throw 1221;
  }
  const int64_t now = NowMicroseconds();
  int64_t last = now;
  const int64_t start = startMark.load(std::memory_order_relaxed);
  // Without a start mark the call only sets the marks.
  if (start != UNSET) {
    // A wall clock set back must not turn into a huge pause.
    const int64_t elapsedUs = std::max<int64_t>(0, now - start);
    const int64_t elapsedMs = elapsedUs / 1000;
    const int backlog = scansBacklog.load(std::memory_order_relaxed);
    // Pauses only while the backlog is under one packet and the packet time since the mark has not
    // passed.
    if (backlog < static_cast<int64_t>(packetSizeWords) && expectedMsPerPacket > static_cast<double>(elapsedMs)) {
      // Words still to come before a packet fills, less one scan.
      const int64_t missing = static_cast<int64_t>(packetSizeWords) - backlog - wordsPerScan;
      double fraction = 0.0;
      if (missing >= 1) {
        // Under 1 ms elapsed, the whole packet time counts as left.
        const double timeLeft =
            elapsedUs > 999 ? (expectedMsPerPacket - elapsedUs / 1000.0) / expectedMsPerPacket : 1.0;
        // E.g. 1000-word packets every 50 ms, backlog 200 words, 100 words per scan, 10 ms
        // elapsed: missing 700, fraction min(0.7, 0.8) = 0.7, pause 35 ms at sleep factor 1.
        fraction = std::min(static_cast<double>(missing) / packetSizeWords, timeLeft);
      }
      const int64_t pauseMs = static_cast<int64_t>(expectedMsPerPacket * fraction * sleepFactor);
      // The pause is slept in milliseconds, as computed: it is a real share
      // of the packet time, so the mark below stays in step with the clock.
      // Sleeping a thousandth of it instead would make the thread poll about
      // a thousand times as often for the same data and spend its CPU time
      // spinning, against the goal of a stream costing little CPU.
      if (pauseMs > 1) {
        chronos->SleepMS(pauseMs, stop);
      }
      // The mark moves by the pause computed, also for a 1 ms pause that is not slept, so the next
      // call measures from the planned wake-up.
      if (pauseMs >= 1) {
        last += pauseMs * 1000;
      }
    }
  }
  // Both marks take the same value, which the next VariableSleep measures from.
  lastMark.store(last, std::memory_order_relaxed);
  startMark.store(last, std::memory_order_relaxed);
}

void StreamSleeper::UpdateScansBacklog(int scans) {
  // E.g. 5 scans of 14 words store 70.
  scansBacklog.store(scans * static_cast<int>(wordsPerScan), std::memory_order_relaxed);
}
