/*
 * A buffered singleton logger. Callers push entries into a bounded ring under entryLock, and a
 * background writer wakes every sleepMS, opens or reopens the configured file, and drains the ring
 * into it with timestamps. The writer ends itself after an idle spell; the next accepted entry
 * restarts it through the atomic running token, and StopWriter ends it at unload and flushes what
 * is left. Packet dumps print hex and can decode feedback-command frames, keeping each read
 * request per transaction ID so the matching response can be decoded. Settings come from the
 * configuration store through callbacks installed when the logger is created.
 */
#include "os_indep/log/Logger.h"

#include <stdarg.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/config/ModbusMapHooks.h"
#include "os_indep/util/SingletonSlot.h"
#include "posix/NixPlatform.h"

// Indent that starts each frame line of a packet dump; stream packets get STREAM_PACKET_WHITESPACE
// in front of it.
const std::string Logger::NEW_FRAME_WHITESPACE = std::string(56, ' ') + "\t" + std::string(26, ' ');
const std::string Logger::STREAM_PACKET_WHITESPACE = std::string(8, ' ');

namespace {

const int kLogModeNever = ZEL_DEBUG_LOG_MODE_NEVER;
const int kLogModeOnError = ZEL_DEBUG_LOG_MODE_ON_ERROR;
// Bound of the wait for the writer at unload: one pause plus a flush in any
// sane setting; a writer stuck longer in file I/O is left behind.
const int kStopWriterTimeoutMs = 5000;
// Read frames remembered per transaction when no response arrives to consume
// them (lost packets must not grow the table without bound).
const size_t kMaxPendingFramesPerTransaction = 1024;

// Two uppercase hex digits; four bytes hold them and the terminator, so 10 becomes "0A".
std::string Hex(unsigned char byte) {
  char text[4];
  snprintf(text, sizeof(text), "%02X", byte);
  return text;
}

// At least three characters, right-aligned, with a space where a sign would go: 7 becomes "  7"
// and -5 becomes " -5".
std::string Padded3(int value) {
  char text[16];
  snprintf(text, sizeof(text), "% 3d", value);
  return text;
}

// A steady clock, so changes to the wall clock cannot stretch or shorten the writer's idle
// measurement.
int64_t NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Starts with no file open (ZELE_LOG_NOT_OPEN) and library defaults; the store's real values are
// applied by GetLogger after construction.
Logger::Logger()
    : defaultFileName(NixPlatform::LOG_FILE_NAME),
      status(ZELE_LOG_NOT_OPEN),
      capacity(LibraryConfigurations::DEFAULT_LOGGER_BUFFER_CAPACITY),
      errorSeen(false),
      shutdown(false),
      overflowCount(0),
      versionQueued(false),
      maxFileSize(LibraryConfigurations::DEFAULT_MAX_LOG_FILE_SIZE),
      logLevel(LibraryConfigurations::DEFAULT_LOG_LEVEL),
      logMode(LibraryConfigurations::DEFAULT_LOG_MODE),
      sleepMS(LibraryConfigurations::DEFAULT_LOGGER_SLEEP_MS),
      interpretPackets(true),
      running(false),
      draining(false) {
  // Published once here so the filter reflects the default level and mode before any setter runs;
  // each level or mode setter publishes again.
  PublishPacketFilter();
}

std::atomic<bool> Logger::packetDumpsRefused{false};

Logger::~Logger() {
  // The writer is stopped before the stream closes, because it writes through that stream.
  StopWriter(kStopWriterTimeoutMs);
  std::lock_guard<std::mutex> lock(entryLock);
  if (output) {
    output->close();
  }
  pendingFrames.clear();
}

boost::shared_ptr<Logger> Logger::GetLogger() {
  SingletonSlot<Logger>& slot = SingletonSlot<Logger>::Instance();
  // Peek avoids the slot's creation path once the logger exists; Get runs the factory only when no
  // logger is stored yet.
  boost::shared_ptr<Logger> logger = slot.Peek();
  if (!logger) {
    // The store first, outside the logger's creation lock: the logger reads
    // it while being created, never the other way round.
    boost::shared_ptr<LibraryConfigurations> store = LibraryConfigurations::GetInstance();
    logger = slot.Get([&store]() {
      // At unload the writer is stopped before the memory goes; a writer
      // stuck in file I/O past the bound keeps the object (leaked on purpose)
      // rather than running on freed memory.
      boost::shared_ptr<Logger> created(new Logger(), [](Logger* doomed) {
        // Deletes only when StopWriter reports the writer ended; otherwise a detached writer could
        // still be using this object.
        if (doomed->StopWriter(kStopWriterTimeoutMs)) {
          delete doomed;
        }
      });
      // The callbacks hold only a weak reference, so the store does not keep the logger alive and
      // a callback that fires after the logger is gone does nothing.
      boost::weak_ptr<Logger> weak(created);
      // Each setting is taken from the store now and followed afterwards.
      using IntSetter = void (Logger::*)(long);
      // One table of pointer-to-member setters serves both callback registration and applying the
      // initial values, so the two always cover the same settings.
      const std::pair<const char*, IntSetter> intSettings[] = {
          {ZEL_DEBUG_LOG_LEVEL, &Logger::SetLogLevel},
          {ZEL_DEBUG_LOG_MODE, &Logger::SetLogMode},
          {ZEL_DEBUG_LOG_FILE_MAX_SIZE, &Logger::SetMaxLogFileSize},
          {ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, &Logger::SetConfigBufferCapacity},
          {ZEL_DEBUG_LOG_SLEEP_TIME_MS, &Logger::SetSleepTimeMS},
      };
      for (const auto& setting : intSettings) {
        IntSetter setter = setting.second;
        store->SetIntCallback(setting.first, [weak, setter](long value) {
          if (auto alive = weak.lock())
            ((*alive).*setter)(value);
        });
      }
      store->SetBoolCallback(ZEL_DEBUG_LOG_SHOULD_INTERPRET_PACKETS, [weak](bool value) {
        if (auto alive = weak.lock())
          alive->SetShouldInterpretPackets(value);
      });
      // Callbacks are registered before the current values are read, so a change made between the
      // two steps still arrives through a callback.
      for (const auto& setting : intSettings) {
        ((*created).*(setting.second))(store->GetInt(setting.first));
      }
      created->SetShouldInterpretPackets(store->GetBool(ZEL_DEBUG_LOG_SHOULD_INTERPRET_PACKETS));
      created->Initialise();
      return created;
    });
  }
  // Called on every lookup so that a writer which ended after going idle is started again.
  logger->StartIfNeeded();
  return logger;
}

void Logger::Initialise() {
  {
    std::lock_guard<std::mutex> lock(fileNameLock);
    // An empty name means the default path, and "default" in any letter case maps to it through
    // InterpretIfDefault.
    configuredFileName = configuredFileName.empty() ? defaultFileName : InterpretIfDefault(configuredFileName);
  }
  QueVersionLog();
}

void Logger::QueVersionLog() {
  std::lock_guard<std::mutex> lock(entryLock);
  versionQueued = true;
}

void Logger::LogVersionIfQueued() {
  std::lock_guard<std::mutex> lock(entryLock);
  // In never mode the flag stays set, so the version line is written once logging is turned on and
  // a writer starts.
  if (!versionQueued || logMode.load() == kLogModeNever) {
    return;
  }
  versionQueued = false;
  std::ostringstream text;
  text << "ZEL version: " << LibraryConfigurations::LIBRARY_VERSION;
  // The version line goes straight into the ring, so its level is filtered only later, by
  // DumpLogEntry.
  PreSynchronizedLog(LogEntry{text.str(), ZEL_INFO, 0});
}

std::string Logger::ZEL_LogLevelToString(int level) {
  switch (level) {
    case ZEL_STREAM_PACKET:
      return "STREAM_PACKET";
    case ZEL_TRACE:
      return "TRACE";
    case ZEL_DEBUG:
      return "DEBUG";
    case ZEL_INFO:
      return "INFO";
    case ZEL_PACKET:
      return "PACKET";
    case ZEL_WARNING:
      return "WARNING";
    case ZEL_USER:
      return "USER";
    case ZEL_ERROR:
      return "ERROR";
    case ZEL_FATAL:
      return "FATAL";
    default:
      // Values that match no known level still get a label, so such entries are written rather
      // than dropped.
      return "UNKNOWN LEVEL";
  }
}

std::string Logger::InterpretIfDefault(const std::string& name) const {
  return strcasecmp(name.c_str(), "default") == 0 ? defaultFileName : name;
}

// ---------------------------------------------------------------------------
// Accepting entries

void Logger::Log(int level, const std::string& text, int handle) {
  // The WouldLog test comes before any copying or formatting.
  if (!WouldLog(level)) {
    return;
  }
  Accept(level, text, handle);
}

void Logger::Logf(int level, const char* format, ...) {
  if (!WouldLog(level) || !format) {
    return;
  }
  char buffer[LOG_FORMAT_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  // vsnprintf truncates to LOG_FORMAT_BUFFER_SIZE - 1 characters and terminates the buffer, so
  // long messages are cut rather than overflowing it.
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  Accept(level, buffer, 0);
}

void Logger::Logf(int level, int handle, const char* format, ...) {
  if (!WouldLog(level) || !format) {
    return;
  }
  char buffer[LOG_FORMAT_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  Accept(level, buffer, handle);
}

void Logger::Accept(int level, const std::string& text, int handle) {
  {
    std::lock_guard<std::mutex> lock(entryLock);
    // Never mode is checked under the lock, so an entry cannot slip into the ring after a setter
    // has switched logging off.
    if (logMode.load() == kLogModeNever) {
      return;
    }
    PreSynchronizedLog(LogEntry{text, level, handle});
  }
  // Callers that keep a reference to the logger do not pass GetLogger()
  // again; the entry must still reach a writer.
  StartIfNeeded();
}

void Logger::PreSynchronizedLog(const LogEntry& entry) {
  // The caller holds entryLock. A full ring drops its oldest entry, and overflowCount counts every
  // lost entry. With capacity 3 and three entries, a fourth pops the first and the count becomes
  // 1. With capacity 0, every entry is counted and discarded.
  if (ring.size() >= capacity) {
    ++overflowCount;
    if (capacity == 0) {
      return;
    }
    // The copy is made before the oldest entry goes, so a failed allocation
    // leaves the ring as it was.
    LogEntry copy = entry;
    ring.pop_front();
    ring.push_back(std::move(copy));
  } else {
    ring.push_back(entry);
  }
  // Levels above ZEL_USER set errorSeen, which on-error mode needs before anything is written (see
  // IsApplicableToOutMessages).
  if (entry.level > ZEL_USER) {
    errorSeen = true;
  }
}

int Logger::GetOverflowCount() {
  std::lock_guard<std::mutex> lock(entryLock);
  return overflowCount;
}

// ---------------------------------------------------------------------------
// Settings (change callbacks of the configuration store)

void Logger::SetLogLevel(long level) {
  std::lock_guard<std::mutex> lock(entryLock);
  logLevel.store(static_cast<int>(level));
  PublishPacketFilter();
}

void Logger::SetLogMode(long mode) {
  std::lock_guard<std::mutex> lock(entryLock);
  logMode.store(static_cast<int>(mode));
  PublishPacketFilter();
}

void Logger::SetMaxLogFileSize(long size) {
  std::lock_guard<std::mutex> lock(entryLock);
  maxFileSize = static_cast<int>(size);
}

void Logger::SetConfigBufferCapacity(long wanted) {
  // The store's validator bounds the value; shrinking drops the newest
  // entries and growing allocates nothing, so this cannot fail half-way.
  std::lock_guard<std::mutex> lock(entryLock);
  // A negative value clamps to 0, which turns every later entry into an overflow.
  capacity = wanted < 0 ? 0 : static_cast<size_t>(wanted);
  while (ring.size() > capacity) {
    ring.pop_back();
  }
}

void Logger::SetSleepTimeMS(long milliseconds) {
  std::lock_guard<std::mutex> lock(entryLock);
  // A negative pause clamps to 0, so the writer checks again without waiting.
  sleepMS = milliseconds < 0 ? 0 : static_cast<int>(milliseconds);
}

void Logger::SetShouldInterpretPackets(bool interpret) {
  std::lock_guard<std::mutex> lock(entryLock);
  interpretPackets = interpret;
}

// ---------------------------------------------------------------------------
// The writer thread

void Logger::StartIfNeeded() {
  // A quick check without locks; the compare-exchange then lets exactly one caller take the
  // running token and start a writer.
  if (logMode.load(std::memory_order_relaxed) == kLogModeNever || shutdown.load() || running.load()) {
    return;
  }
  bool expected = false;
  if (!running.compare_exchange_strong(expected, true)) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(threadLock);
    // Checked again under threadLock, which StopWriter also takes to join or detach, so no new
    // writer starts once that step has begun.
    if (shutdown.load()) {
      running.store(false);
      return;
    }
    // The old writer has already cleared the token, so this join waits only for its last few
    // steps.
    if (writer.joinable()) {
      // The previous writer gave the token back as its last act.
      writer.join();
    }
    try {
      writer = std::thread(&Logger::LoggerRun, this);
    } catch (const std::system_error&) {
      // If the thread cannot be created, the token is released so a later entry can try again.
      running.store(false);
      return;
    }
  }
  LogVersionIfQueued();
}

int Logger::CalculateLoggerTimeoutMS() {
  std::lock_guard<std::mutex> lock(entryLock);
  // Idle bound of two pauses plus 100 ms; a pause of 50 ms gives 200 ms.
  return 2 * sleepMS + 100;
}

bool Logger::IsApplicableToOutMessages() {
  std::lock_guard<std::mutex> lock(entryLock);
  int mode = logMode.load();
  // Something is waiting to be written and the mode allows it: never in never mode, and in
  // on-error mode only after an error-level entry since the last drain.
  return !ring.empty() && mode != kLogModeNever && !(mode == kLogModeOnError && !errorSeen);
}

void Logger::Sleep() {
  std::unique_lock<std::mutex> lock(entryLock);
  // The predicate ends the pause as soon as StopWriter sets shutdown and notifies.
  wakeWriter.wait_for(lock, std::chrono::milliseconds(sleepMS), [this]() { return shutdown.load(); });
}

void Logger::LoggerRun() {
  // The outer loop lets a writer that was about to end carry on when new work arrived meanwhile.
  for (;;) {
    // Starts true so that the first idle pass records when idling began.
    bool justFlushed = true;
    int64_t idleStart = 0;
    while (!shutdown.load()) {
      try {
        if (!IsApplicableToOutMessages()) {
          int64_t now = NowMicroseconds();
          if (justFlushed) {
            idleStart = now;
            justFlushed = false;
          }
          // With a 50 ms pause, the writer ends after more than 200 ms with nothing to write; the
          // next Accept starts a new one.
          if ((now - idleStart) / 1000 > CalculateLoggerTimeoutMS()) {
            break;
          }
        } else {
          FileManagement();
          DumpLogBuffer();
          justFlushed = true;
        }
        if (shutdown.load()) {
          break;
        }
        Sleep();
      } catch (int code) {
        // Integer codes are reported and the loop continues; allocation, length and system errors
        // end this writer.
        fprintf(stderr, "Logger::LoggerRun(): caught %d\n", code);
      } catch (const std::bad_alloc&) {
        fprintf(stderr, "Logger::LoggerRun(): caught std::bad_alloc&\n");
        break;
      } catch (const std::length_error&) {
        fprintf(stderr, "Logger error: caught std::length_error&\n");
        break;
      } catch (const std::system_error& e) {
        fprintf(stderr, "Logger::LoggerRun(): caught std::system_error&: %s\n", e.what());
        break;
      }
    }
    {
      std::lock_guard<std::mutex> lock(exitLock);
      // Cleared under exitLock, the lock StopWriter waits with, so its predicate and the later
      // notify cannot interleave with this change.
      running.store(false);
    }
    // An entry pushed while this writer was deciding to end found the token
    // still taken and started no writer: take the token back for it.
    bool expected = false;
    // Resumes only if there is no shutdown, there is work, and no other thread took the token
    // meanwhile; if one did, it started a new writer, which joins this one.
    if (shutdown.load() || !IsApplicableToOutMessages() || !running.compare_exchange_strong(expected, true)) {
      break;
    }
  }
  std::lock_guard<std::mutex> lock(exitLock);
  // The signal StopWriter waits for, sent once this writer has given up the token for good.
  writerExited.notify_all();
}

bool Logger::StopWriter(int timeoutMs) {
  // The empty lock on entryLock makes a writer in Sleep either already wait, so the notify reaches
  // it, or test its predicate after shutdown is set, so the wake-up cannot be lost.
  shutdown.store(true);
  { std::lock_guard<std::mutex> lock(entryLock); }
  wakeWriter.notify_all();
  bool ended;
  {
    std::unique_lock<std::mutex> lock(exitLock);
    // Waits, at most timeoutMs, for the writer to give back the token; false when it is still
    // running.
    ended =
        writerExited.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this]() { return !running.load(); });
  }
  {
    std::lock_guard<std::mutex> lock(threadLock);
    if (writer.joinable()) {
      if (ended) {
        writer.join();
      } else {
        // A stuck writer is detached; the false return stops GetLogger's deleter from freeing
        // memory the thread still uses.
        writer.detach();
      }
    }
  }
  // What was accepted but not yet written is written now, by the stopping
  // thread: the writer may have been mid-pause, or never started, and the
  // last lines before an exit are the ones a user reads the log for.
  if (ended) {
    // Done only when the writer has ended, so this thread never writes the stream at the same time
    // as the writer.
    try {
      if (IsApplicableToOutMessages()) {
        FileManagement();
        DumpLogBuffer();
      }
    } catch (...) {
      // Nothing to report to at unload.
    }
  }
  return ended;
}

bool Logger::WaitUntilWritten(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(entryLock);
  // The same test as IsApplicableToOutMessages plus the draining flag, woken by DumpLogBuffer's
  // notify. Entries that on-error mode holds back count as written, and a timeout returns false.
  return flushed.wait_until(lock, deadline, [this]() {
    int mode = logMode.load();
    bool pending = !ring.empty() && mode != kLogModeNever && !(mode == kLogModeOnError && !errorSeen);
    return !pending && !draining;
  });
}

// ---------------------------------------------------------------------------
// Files

void Logger::SetFileOut(const std::string& name) {
  std::lock_guard<std::mutex> lock(fileNameLock);
  // Only the name is recorded; the writer switches files at its next FileManagement.
  configuredFileName = InterpretIfDefault(name);
}

std::string Logger::GetFileName() {
  {
    std::lock_guard<std::mutex> lock(entryLock);
    // While a file is open, the name really in use is returned; otherwise the configured name,
    // which the next FileManagement will try.
    if (!IsStarted() || (output && output->is_open())) {
      return openFileName;
    }
  }
  std::lock_guard<std::mutex> lock(fileNameLock);
  return configuredFileName;
}

void Logger::FileManagement() {
  std::string wanted;
  {
    std::lock_guard<std::mutex> lock(fileNameLock);
    // fileNameLock is released before entryLock is taken, so the two are never held together.
    wanted = InterpretIfDefault(configuredFileName);
  }
  // The stream itself is guarded by the entry lock, so that ZEL_ResetLog and
  // the writer never touch it at the same time.
  std::lock_guard<std::mutex> lock(entryLock);
  // An open, healthy stream on the wanted name is kept; only a new name or a failed stream leads
  // to a reopen.
  if (wanted == openFileName && output && output->good()) {
    status.store(0);
    return;
  }
  output.reset();
  openFileName = wanted;
  // Opening with trunc means every switch or reopen starts the file empty.
  output.reset(new std::ofstream(wanted.c_str(), std::ios::out | std::ios::trunc));
  if (!output->is_open() || !output->good()) {
    // A stream that opened but is not good is kept and reported as ZELE_LOG_STREAM_BAD. One that
    // did not open is dropped, so PreSynchronizedIsOk reports ZELE_LOG_NOT_OPEN.
    status.store(output->is_open() ? ZELE_LOG_STREAM_BAD : ZELE_LOG_NOT_OPEN);
    if (!output->is_open()) {
      output.reset();
    }
    fprintf(stderr, "ZEL Warning: Log file %s could not be opened for writing\n", wanted.c_str());
    return;
  }
  status.store(0);
}

int Logger::ResetLog() {
  int current = status.load();
  // A logger already in error returns that error and touches nothing; otherwise the current file
  // is reopened empty.
  if (current != 0) {
    return current;
  }
  std::lock_guard<std::mutex> lock(entryLock);
  output.reset(new std::ofstream(openFileName.c_str(), std::ios::out | std::ios::trunc));
  if (!output->is_open() || !output->good()) {
    status.store(ZELE_LOG_STREAM_BAD);
    return ZELE_LOG_STREAM_BAD;
  }
  return 0;
}

void Logger::DumpLogBuffer() {
  {
    std::lock_guard<std::mutex> lock(entryLock);
    // Set for the whole drain, so WaitUntilWritten does not return while an entry taken from the
    // ring is still being written.
    draining = true;
    if (overflowCount != 0) {
      DumpLogEntry(LogEntry{"Logger buffer overflow. " + std::to_string(overflowCount) +
                                " log message(s) overwritten. "
                                "Consider increasing ZEL_DEBUG_LOG_BUFFER_MAX_SIZE or decreasing "
                                "ZEL_DEBUG_LOG_SLEEP_TIME_MS. (See ZEL_WriteLibraryConfigS in ZelmarkDaq.h)",
                            ZEL_ERROR, 0});
    }
  }
  for (;;) {
    // One entry per lock hold, so Accept callers wait for at most one write rather than the whole
    // drain.
    std::lock_guard<std::mutex> lock(entryLock);
    if (ring.empty()) {
      break;
    }
    LogEntry entry = std::move(ring.front());
    ring.pop_front();
    DumpLogEntry(entry);
  }
  {
    std::lock_guard<std::mutex> lock(entryLock);
    // In on-error mode, entries after this drain wait for a new error.
    errorSeen = false;
    draining = false;
  }
  flushed.notify_all();
}

// The caller holds entryLock; every check also records the stream's state in status.
bool Logger::PreSynchronizedIsOk() {
  if (!output) {
    status.store(ZELE_LOG_NOT_OPEN);
    fprintf(stderr, "Log failure\n");
    return false;
  }
  if (!output->good()) {
    status.store(ZELE_LOG_STREAM_BAD);
    fprintf(stderr, "Log failure\n");
    return false;
  }
  status.store(0);
  return true;
}

void Logger::CheckFileSize() {
  if (!output || !output->good()) {
    return;
  }
  std::streamoff position = output->tellp();
  // Compares the write position with maxFileSize. With a size of 1000 and a position of 1005, the
  // file is reopened empty and a notice is written.
  if (position <= static_cast<std::streamoff>(maxFileSize)) {
    return;
  }
  output.reset(new std::ofstream(openFileName.c_str(), std::ios::out | std::ios::trunc));
  if (output->good()) {
    *output << "***Log file truncated after exceeding log file max size of approximately " << maxFileSize
            << " characters, see the driver configurations section of ZelmarkDaq.h for more info.***\n";
  }
}

void Logger::DumpLogEntry(const LogEntry& entry) {
  bool ok = PreSynchronizedIsOk();
  // PreSynchronizedIsOk runs first, so status is updated even for entries the level filter then
  // skips. Negative levels are always written.
  if (entry.level < logLevel.load() && entry.level >= 0) {
    return;
  }
  if (!ok) {
    return;
  }
  char stamp[64];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // Local time with month abbreviation, day, time and year in brackets.
  strftime(stamp, sizeof(stamp), "[%b %d %H:%M:%S %Y]", &local);
  CheckFileSize();
  if (!output) {
    return;
  }
  std::string line = std::string(stamp) + " " + ZEL_LogLevelToString(entry.level) + " - ";
  // Handle 0 means the entry belongs to no handle, and the handle part is left out.
  if (entry.handle != 0) {
    line += "handle " + Padded3(entry.handle) + ": ";
  }
  line += entry.message;
  line += "\n";
  *output << line;
  // Flushed per line so that the file is current even if the process ends abruptly.
  output->flush();
  if (!output->good()) {
    // Report the failed write now rather than at the next entry, which may
    // come only after the stream was reopened.
    status.store(ZELE_LOG_STREAM_BAD);
  }
}

// ---------------------------------------------------------------------------
// Packet dumps

void Logger::LogPacket(int handle, int direction, const unsigned char* bytes, int count, const char* prefix) {
  LogPacketAtLevel(ZEL_PACKET, handle, direction, bytes, count, prefix);
}

void Logger::LogStreamPacket(int handle, int direction, const unsigned char* bytes, int count,
                             const char* prefix) {
  LogPacketAtLevel(ZEL_STREAM_PACKET, handle, direction, bytes, count, prefix);
}

void Logger::LogPacketAtLevel(int level, int handle, int direction, const unsigned char* bytes, int byteCount,
                              const char* prefix) {
  if (!WouldLog(level)) {
    return;
  }
  // A null buffer or a negative count is dumped as zero bytes.
  if (!bytes || byteCount < 0) {
    byteCount = 0;
  }
  std::string text;
  if (prefix) {
    text += std::string(prefix) + " - ";
  }
  // For example, 12 bytes written give " 12 byte send".
  text += Padded3(byteCount) + " byte " + (direction == ZEL_WRITE ? "send" : "recv");
  bool interpret;
  {
    std::lock_guard<std::mutex> lock(entryLock);
    interpret = interpretPackets;
  }
  if (interpret) {
    text += "\t0x";
    for (int i = 0; i < byteCount && i < 8; ++i) {
      text += " " + Hex(bytes[i]);
    }
    if (byteCount >= 8) {
      // Modbus TCP header: transaction ID in bytes 0-1 and length in bytes 4-5. The length counts
      // the unit and function bytes, which is why the frame walk starts at offset 8 with length
      // minus 2 bytes.
      int modbusLength = bytes[4] * 256 + bytes[5];
      int transactionID = bytes[0] * 256 + bytes[1];
      if (modbusLength > 2) {
        text += "\n";
        // A send whose byte 7 is 76 has its frames walked; everything else is shown as raw bytes
        // after the header.
        if (direction == ZEL_WRITE && bytes[7] == 76) {
          InterpretFeedbackCommandFrames(level, transactionID, bytes, byteCount, modbusLength, text);
        } else {
          AddTheRestOfTheBytes(level, transactionID, bytes, byteCount, text);
        }
      }
    }
  } else {
    text += " 0x";
    for (int i = 0; i < byteCount; ++i) {
      text += " " + Hex(bytes[i]);
    }
  }
  Accept(level, text, handle);
}

void Logger::InterpretFeedbackCommandFrames(int level, int transactionID, const unsigned char* bytes,
                                            int byteCount, int modbusLength, std::string& text) {
  // Register names and values are looked up only at levels above 6.
  bool interpretValues = level > 6;
  ModbusMapHooks::LookupFunction lookup;
  if (interpretValues) {
    lookup = ModbusMapHooks::GetLookupRegister();
  }
  int remaining = modbusLength - 2;
  int offset = 8;
  while (remaining > 0 && offset < byteCount) {
    // Each frame has a type byte, a 2-byte address and a count byte. Type 1 also carries 2 bytes
    // per register, so type 1 with count 2 is 8 bytes long, and any other type is 4. A count byte
    // past the end reads as 0.
    int registerCount = offset + 3 < byteCount ? bytes[offset + 3] : 0;
    int frameLength = bytes[offset] == 1 ? 4 + 2 * registerCount : 4;
    bool complete = offset + frameLength <= byteCount;
    int shown = complete ? frameLength : byteCount - offset;
    if (level == ZEL_STREAM_PACKET) {
      text += STREAM_PACKET_WHITESPACE;
    }
    text += NEW_FRAME_WHITESPACE;
    for (int i = 0; i < shown; ++i) {
      text += " " + Hex(bytes[offset + i]);
    }
    // A frame cut off by the end of the packet is shown as far as it goes, and the walk stops.
    if (!complete) {
      text += "\n" + NEW_FRAME_WHITESPACE + " (uninterpretable data)\n";
      break;
    }
    if (interpretValues) {
      // The byte count is 2 per register; the lookup fills in the name and the data type.
      FrameData frame{"", 2 * registerCount, -1};
      bool found = false;
      if (lookup) {
        try {
          found = lookup(bytes[offset + 1] * 256 + bytes[offset + 2], frame.registerName, frame.dataType);
        } catch (int) {
          // A dump must never fail the exchange it describes.
          found = false;
        }
      }
      if (found) {
        if (frameLength == 4) {
          {
            std::lock_guard<std::mutex> lock(entryLock);
            // A read is queued under its transaction ID, and the response with the same ID takes
            // the queued reads in order. When the cap is reached, the oldest is dropped.
            std::deque<FrameData>& queue = pendingFrames[transactionID];
            if (queue.size() >= kMaxPendingFramesPerTransaction) {
              queue.pop_front();
            }
            queue.push_back(frame);
          }
          text += "\n" + NEW_FRAME_WHITESPACE + " (" + frame.registerName + " - Reading " +
                  std::to_string(frame.byteCount) + " bytes)\n";
        } else {
          text += "\n" + NEW_FRAME_WHITESPACE + " (" + frame.registerName +
                  " - wrote: " + InterpretByteValue(frame, bytes, byteCount, offset + 4);
        }
      } else {
        std::lock_guard<std::mutex> lock(entryLock);
        auto queue = pendingFrames.find(transactionID);
        if (queue != pendingFrames.end()) {
          // An unknown register in a transaction that has reads queued leaves a -1 marker, because
          // the response offsets of everything after it cannot be known; the walk stops here.
          queue->second.push_back(FrameData{"", -1, -1});
          break;
        }
      }
    }
    remaining -= frameLength;
    offset += frameLength;
    // A newline separates frames only when more than 3 bytes remain.
    if (remaining > 3) {
      text += "\n";
    }
  }
}

void Logger::AddTheRestOfTheBytes(int level, int transactionID, const unsigned char* bytes, int byteCount,
                                  std::string& text) {
  if (level == ZEL_STREAM_PACKET) {
    text += STREAM_PACKET_WHITESPACE;
  }
  text += NEW_FRAME_WHITESPACE;
  // The raw bytes after the 8-byte header are always shown; decoding follows only above level 6.
  for (int i = 8; i < byteCount; ++i) {
    text += " " + Hex(bytes[i]);
  }
  if (level <= 6) {
    return;
  }
  // Queued reads are decoded in order at a running offset; two 2-register reads are read at 8 and
  // then at 12.
  int dataOffset = 8;
  for (;;) {
    FrameData frame;
    {
      std::lock_guard<std::mutex> lock(entryLock);
      auto queue = pendingFrames.find(transactionID);
      if (queue == pendingFrames.end() || queue->second.empty()) {
        return;
      }
      frame = queue->second.front();
      queue->second.pop_front();
    }
    // A -1 marker from an unknown register ends the decoding, since later offsets are unknown.
    if (frame.byteCount == -1) {
      return;
    }
    if (frame.registerName != "STREAM_DATA_CR") {
      text += "\n" + NEW_FRAME_WHITESPACE + " (" + frame.registerName +
              " - returned: " + InterpretByteValue(frame, bytes, byteCount, dataOffset);
    }
    // The register's bytes are in the response whether shown or not.
    dataOffset += frame.byteCount;
  }
}

std::string Logger::InterpretByteValue(const FrameData& frame, const unsigned char* bytes, int byteCount,
                                       int offset) {
  const std::string uninterpretable = "uninterpretable data)\n";
  int size = frame.byteCount;
  // Text that does not fit the packet is reported as uninterpretable; every result ends with
  // ")\n", closing the parenthesis the caller opened.
  if (size < 0 || offset < 0 || offset + size > byteCount) {
    return uninterpretable;
  }
  const unsigned char* data = bytes + offset;
  std::ostringstream values;
  auto u32 = [&](int at) {
    return (static_cast<uint32_t>(data[at]) << 24) | (static_cast<uint32_t>(data[at + 1]) << 16) |
           (static_cast<uint32_t>(data[at + 2]) << 8) | static_cast<uint32_t>(data[at + 3]);
  };
  switch (frame.dataType) {
    case ZEL_UINT16:
      if (size % 2 != 0) {
        return uninterpretable;
      }
      for (int at = 0; at < size; at += 2) {
        // Big-endian: the bytes 01 02 give 258.
        values << (at ? ", " : "") << (data[at] * 256 + data[at + 1]);
      }
      break;
    case ZEL_UINT32:
    case ZEL_INT32:
    case ZEL_FLOAT32:
      if (size % 4 != 0) {
        return uninterpretable;
      }
      for (int at = 0; at < size; at += 4) {
        values << (at ? ", " : "");
        uint32_t raw = u32(at);
        if (frame.dataType == ZEL_UINT32) {
          values << raw;
        } else if (frame.dataType == ZEL_INT32) {
          values << static_cast<int32_t>(raw);
        } else {
          float value;
          // The 32 bits are copied into a float rather than converted, so the value keeps its bit
          // pattern.
          memcpy(&value, &raw, sizeof(value));
          values << value;
        }
      }
      break;
    case ZEL_STRING:
      // Stops at the first zero byte or at the register's size, whichever comes first.
      for (int at = 0; at < size && data[at] != 0; ++at) {
        values << static_cast<char>(data[at]);
      }
      break;
    case ZEL_BYTE:
      values << "ZEL_BYTE type";
      break;
    default:
      values << "unrecognized data type";
      break;
  }
  return values.str() + ")\n";
}
