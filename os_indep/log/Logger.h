#ifndef ZEL_OS_INDEP_LOG_LOGGER_H
#define ZEL_OS_INDEP_LOG_LOGGER_H

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/ZelmarkDaq.h"

// The debug log: any thread hands it short entries (level, text, device
// handle); they go into a bounded ring and a writer thread appends them to
// the log file. The writer ends after an idle spell and is started again by
// the next GetLogger(), so an idle library runs no thread of the logger.
//
// Locks: the entry lock guards the ring, the settings, the pending frames and
// the output stream while writing; the file-name lock guards the configured
// file name. They are never held together, and the logger never calls into
// the configuration store or the register map while holding either, so the
// store's lock is always taken first.
class Logger {
 public:
  struct LogEntry {
    std::string message;
    int level;
    int handle;
  };

  // What is remembered of one read frame of a sent feedback command so that
  // its response can be interpreted. byteCount -1 marks where interpretation
  // of the transaction stopped.
  struct FrameData {
    std::string registerName;
    int byteCount;
    int dataType;
  };

  static const std::string NEW_FRAME_WHITESPACE;
  static const std::string STREAM_PACKET_WHITESPACE;
  static const int LOG_FORMAT_BUFFER_SIZE = 1040;

  // The logger of this process, created on first use; makes sure the writer
  // thread runs when the mode asks for it.
  static boost::shared_ptr<Logger> GetLogger();

  void Log(int level, const std::string& text, int handle = 0);
  void Logf(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Logf(int level, int handle, const char* format, ...) __attribute__((format(printf, 4, 5)));

  // Packet dumps at level 7 (command/response) and 1 (stream data).
  // direction: 1 send, 0 receive; prefix may be null.
  void LogPacket(int handle, int direction, const unsigned char* bytes, int count, const char* prefix);
  void LogStreamPacket(int handle, int direction, const unsigned char* bytes, int count, const char* prefix);

  // True only when a logger exists and would refuse packet dumps (level
  // ZEL_PACKET) now. Lets the connections skip fetching the logger for
  // every packet; false (fetch it and ask) when unsure, e.g. before the
  // logger exists.
  static bool RefusesPacketDumps() { return packetDumpsRefused.load(std::memory_order_relaxed); }

  // True when an entry of `level` would be accepted now (two integer tests, no lock).
  bool WouldLog(int level) const {
    int mode = logMode.load(std::memory_order_relaxed);
    return mode != 1 && level >= logLevel.load(std::memory_order_relaxed);
  }

  static std::string ZEL_LogLevelToString(int level);

  void SetFileOut(const std::string& name);
  std::string GetFileName();
  int GetStatus() const { return status.load(); }
  // ZEL_ResetLog: truncate the open file; returns the status (0, 202, 204).
  int ResetLog();
  std::string InterpretIfDefault(const std::string& name) const;

  // Change callbacks registered with the configuration store.
  void SetLogLevel(long level);
  void SetLogMode(long mode);
  void SetMaxLogFileSize(long size);
  void SetConfigBufferCapacity(long capacity);
  void SetSleepTimeMS(long milliseconds);
  void SetShouldInterpretPackets(bool interpret);

  // Whether a writer thread lives now.
  bool IsStarted() const { return running.load(); }
  // Overwritten entries since creation.
  int GetOverflowCount();

  // Stops the writer (bounded wait); true when it has ended. Used at unload.
  bool StopWriter(int timeoutMs);

  // Waits (at most timeoutMs) until no accepted entry is waiting to be
  // written and no flush is under way; false on time-out. Entries held back
  // in mode ON_ERROR do not count as waiting.
  bool WaitUntilWritten(int timeoutMs);

  ~Logger();

 private:
  Logger();
  void Initialise();
  void QueVersionLog();
  void LogVersionIfQueued();
  void StartIfNeeded();
  void LoggerRun();
  void Accept(int level, const std::string& text, int handle);
  void PreSynchronizedLog(const LogEntry& entry);
  bool IsApplicableToOutMessages();
  int CalculateLoggerTimeoutMS();
  void FileManagement();
  void DumpLogBuffer();
  void DumpLogEntry(const LogEntry& entry);
  bool PreSynchronizedIsOk();
  void CheckFileSize();
  void Sleep();
  void LogPacketAtLevel(int level, int handle, int direction, const unsigned char* bytes, int count,
                        const char* prefix);
  void InterpretFeedbackCommandFrames(int level, int transactionID, const unsigned char* bytes, int count,
                                      int modbusLength, std::string& text);
  void AddTheRestOfTheBytes(int level, int transactionID, const unsigned char* bytes, int count,
                            std::string& text);
  static std::string InterpretByteValue(const FrameData& frame, const unsigned char* bytes, int count, int offset);

  std::mutex entryLock;
  std::mutex fileNameLock;
  std::mutex threadLock;  // guards the writer thread object
  std::condition_variable wakeWriter;
  std::condition_variable flushed;

  std::string configuredFileName;
  std::string openFileName;
  std::string defaultFileName;
  std::unique_ptr<std::ofstream> output;
  std::atomic<int> status;

  // Oldest entry first. Grows entry by entry up to `capacity` rather than
  // reserving the whole ring up front, so a large ZEL_DEBUG_LOG_BUFFER_MAX_SIZE
  // costs memory only when that many entries really wait for the writer.
  std::deque<LogEntry> ring;
  size_t capacity;
  bool errorSeen;
  std::atomic<bool> shutdown;
  int overflowCount;
  bool versionQueued;

  int maxFileSize;
  std::atomic<int> logLevel;
  std::atomic<int> logMode;
  // Mirrors WouldLog(ZEL_PACKET) of the live logger; updated with the entry
  // lock held wherever level or mode change.
  static std::atomic<bool> packetDumpsRefused;
  void PublishPacketFilter() { packetDumpsRefused.store(!WouldLog(ZEL_PACKET), std::memory_order_relaxed); }
  int sleepMS;
  bool interpretPackets;

  std::thread writer;
  // The running token: taken by the thread that starts the writer, given
  // back by the writer itself when it ends, so it cannot be a mutex.
  std::atomic<bool> running;
  bool draining;  // a flush is under way (entry lock)
  std::mutex exitLock;
  std::condition_variable writerExited;

  std::map<int, std::deque<FrameData>> pendingFrames;
};

#endif
