/*
 * Exercises the library's logger both through the exported configuration and log calls and through
 * the Logger object directly. Each LoggerTest points the log at a file in a fresh temporary
 * directory, and TearDown writes "default" to the settings tests touch and restores the register
 * lookup hook, so state does not leak from one test into the next. Most tests set a mode, log,
 * then call Flush, which waits for the background writer to drain before the file is read and
 * matched. PacketDumpTest adds a fixed register lookup so packet dumps can show register names and
 * values.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/LibraryConfigurations.h"
#include "os_indep/config/ModbusMapHooks.h"
#include "os_indep/log/Logger.h"
#include "posix/NixPlatform.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Upper bound in milliseconds for WaitUntilWritten in Flush, so a writer that never drains fails
// the test instead of hanging it.
const int kWaitMs = 5000;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path.c_str());
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// getline drops each separator and yields no empty element after a final newline, so the count
// equals the number of entries written.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

// Checks presence only; used to show that a mode or ring size never created the log file.
bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// Each test gets its own log file in a fresh directory; the settings it
// touches go back to their defaults afterwards.
class LoggerTest : public ::testing::Test {
 protected:
  // Points the log at this test's own file, then keeps the shared logger and the current register
  // lookup hook so TearDown can restore the hook.
  void SetUp() override {
    logFile = dir.File("zel.log");
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, logFile.c_str()));
    logger = Logger::GetLogger();
    savedLookup = ModbusMapHooks::GetLookupRegister();
  }
  // The file setting is not reset here because every SetUp writes it again; logger.reset only
  // drops this fixture's reference to the shared logger.
  void TearDown() override {
    const char* keys[] = {ZEL_DEBUG_LOG_MODE, ZEL_DEBUG_LOG_LEVEL, ZEL_DEBUG_LOG_BUFFER_MAX_SIZE,
                          ZEL_DEBUG_LOG_FILE_MAX_SIZE, ZEL_DEBUG_LOG_SHOULD_INTERPRET_PACKETS};
    for (const char* key : keys) {
      ZEL_WriteLibraryConfigStringS(key, "default");
    }
    ModbusMapHooks::SetLookupRegister(savedLookup);
    logger.reset();
  }
  // Both the symbolic names, such as ZEL_DEBUG_LOG_MODE_CONTINUOUS, and short forms, such as
  // CONTINUOUS, are accepted.
  void SetMode(const char* mode) { ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, mode)); }
  // Blocks until the writer has put every queued entry into the file, failing the test after
  // kWaitMs.
  void Flush() { ASSERT_TRUE(logger->WaitUntilWritten(kWaitMs)); }

  testsupport::TempDir dir{"zel_log_test"};
  std::string logFile;
  boost::shared_ptr<Logger> logger;
  ModbusMapHooks::LookupFunction savedLookup;
};

// Regex for the bracketed prefix on every written line: a capitalised three-letter name, a
// two-digit day, hh:mm:ss and a four-digit year, then a space.
const char* const kStamp = R"(\[[A-Z][a-z]{2} \d{2} \d{2}:\d{2}:\d{2} \d{4}\] )";

// The default mode never logs: ZEL_Log reports the log as not open, no writer thread starts, even
// FATAL would be dropped, and the file setting reads back empty although SetUp wrote a path.
TEST_F(LoggerTest, ModeNeverWritesNothingAndRunsNoWriter) {
  EXPECT_EQ(ZELE_LOG_NOT_OPEN, ZEL_Log(ZEL_ERROR, "x"));
  EXPECT_FALSE(logger->IsStarted());
  EXPECT_FALSE(logger->WouldLog(ZEL_FATAL));
  EXPECT_FALSE(Exists(logFile));
  char name[ZEL_MAX_TEXT_SIZE];
  ASSERT_EQ(0, ZEL_ReadLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, name));
  EXPECT_STREQ("", name);  // no file was ever opened
}

// A stale file is written first to show that opening truncates it, so the version line must be the
// very first line.
TEST_F(LoggerTest, ContinuousWritesVersionLineThenEntriesWithExactFormat) {
  {
    std::ofstream stale(logFile.c_str());
    stale << "left over from an earlier run\n";
  }
  // The symbolic value reaches the logger like the number would.
  SetMode("ZEL_DEBUG_LOG_MODE_CONTINUOUS");
  // The first entry starts the writer, which writes the version line ahead of it.
  ZEL_Log(ZEL_USER, "hello");
  Flush();
  EXPECT_EQ(0, ZEL_Log(ZEL_INFO, "second"));  // the file is open now
  // Handle numbers are right-aligned in three columns, negative ones included; level 11 has no
  // name and prints as UNKNOWN LEVEL; the DEBUG entry is filtered by the default level and so is
  // absent from the expected lines.
  logger->Log(ZEL_INFO, "some text", 1);
  logger->Log(ZEL_ERROR, "two digits", 12);
  logger->Log(ZEL_WARNING, "negative", -5);
  logger->Logf(ZEL_WARNING, 3, "formatted %d-%s", 42, "ok");
  logger->Log(11, "odd level");
  logger->Log(ZEL_DEBUG, "below the level");
  Flush();

  std::vector<std::string> lines = Lines(ReadFile(logFile));
  std::vector<std::string> expected = {
      "INFO - ZEL version: 1.2308",
      "USER - hello",
      "INFO - second",
      "INFO - handle   1: some text",
      "ERROR - handle  12: two digits",
      "WARNING - handle  -5: negative",
      "WARNING - handle   3: formatted 42-ok",
      "UNKNOWN LEVEL - odd level",
  };
  // Expected texts are appended to the regex as they stand, so a dot in them matches any
  // character.
  ASSERT_EQ(expected.size(), lines.size()) << ReadFile(logFile);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(std::string(kStamp) + expected[i]))) << lines[i];
  }
}

// A 3000-character argument comes out as exactly 1039 characters followed directly by the newline,
// and no run of 1040 survives.
TEST_F(LoggerTest, LogfCutsLongTextsTo1039Characters) {
  SetMode("CONTINUOUS");
  std::string longText(3000, 'y');
  logger->Logf(ZEL_INFO, "%s", longText.c_str());
  Flush();
  std::string content = ReadFile(logFile);
  EXPECT_THAT(content, HasSubstr("INFO - " + std::string(1039, 'y') + "\n"));
  EXPECT_THAT(content, Not(HasSubstr(std::string(1040, 'y'))));
}

// In ON_ERROR mode entries wait in the ring, and a Flush only shows that the writer has nothing
// ready for the file. The ERROR entry releases the held entries in arrival order ahead of itself,
// and afterwards holding starts again, so a later INFO stays unwritten.
TEST_F(LoggerTest, OnErrorHoldsEntriesUntilAnErrorAndThenWritesThemInOrder) {
  SetMode("ON_ERROR");
  logger->Log(ZEL_INFO, "first");
  logger->Log(ZEL_WARNING, "second");
  Flush();
  EXPECT_THAT(ReadFile(logFile), Not(HasSubstr("first")));
  logger->Log(ZEL_ERROR, "failure");
  Flush();
  std::string content = ReadFile(logFile);
  size_t first = content.find("INFO - first");
  size_t second = content.find("WARNING - second");
  size_t failure = content.find("ERROR - failure");
  ASSERT_NE(std::string::npos, first);
  ASSERT_NE(std::string::npos, second);
  ASSERT_NE(std::string::npos, failure);
  EXPECT_LT(first, second);
  EXPECT_LT(second, failure);
  logger->Log(ZEL_INFO, "held again");
  Flush();
  EXPECT_THAT(ReadFile(logFile), Not(HasSubstr("held again")));
}

// The ring holds three entries: the version line, five INFO entries and one
// ERROR make seven pushes, so four are overwritten and counted.
TEST_F(LoggerTest, RingOverflowWritesTheNoticeWithTheRunningCount) {
  // The ring size is set before the mode, so the version line produced when logging starts is
  // already the first of the seven pushes.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, 3));
  SetMode("ON_ERROR");
  for (int i = 1; i <= 5; ++i) {
    ZEL_Log(ZEL_INFO, ("info " + std::to_string(i)).c_str());
  }
  ZEL_Log(ZEL_ERROR, "boom");
  Flush();
  std::vector<std::string> lines = Lines(ReadFile(logFile));
  // The overflow notice comes first, then the three entries still in the ring; the version line
  // and info 1 to 3 are the four overwritten ones.
  ASSERT_EQ(4u, lines.size()) << ReadFile(logFile);
  EXPECT_THAT(lines[0],
              HasSubstr("ERROR - Logger buffer overflow. 4 log message(s) overwritten. Consider increasing "
                        "ZEL_DEBUG_LOG_BUFFER_MAX_SIZE or decreasing ZEL_DEBUG_LOG_SLEEP_TIME_MS. (See "
                        "ZEL_WriteLibraryConfigS in ZelmarkDaq.h)"));
  EXPECT_THAT(lines[1], HasSubstr("INFO - info 4"));
  EXPECT_THAT(lines[2], HasSubstr("INFO - info 5"));
  EXPECT_THAT(lines[3], HasSubstr("ERROR - boom"));

  // A second error writes the notice again with the same count of 4: the count is running, not
  // reset when the notice is written, and nothing more was overwritten.
  ZEL_Log(ZEL_ERROR, "again");
  Flush();
  lines = Lines(ReadFile(logFile));
  ASSERT_EQ(6u, lines.size());
  EXPECT_THAT(lines[4], HasSubstr("Logger buffer overflow. 4 log message(s)"));
  EXPECT_EQ(4, logger->GetOverflowCount());
}

// A zero-capacity ring stores nothing, so every entry counts as overflow and the file is never
// created even in CONTINUOUS mode; the version line can add a further count, hence at least two.
TEST_F(LoggerTest, RingCapacityZeroWritesNothingAtAll) {
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, 0));
  SetMode("CONTINUOUS");
  ZEL_Log(ZEL_ERROR, "lost");
  ZEL_Log(ZEL_FATAL, "lost too");
  Flush();
  EXPECT_FALSE(Exists(logFile));
  EXPECT_GE(logger->GetOverflowCount(), 2);
}

// The warm-up in CONTINUOUS writes out the version line before ON_ERROR holds entries. With a, b
// and c held, shrinking the ring to 2 discards the newest entry c, growing back to 3 does not
// restore it, and e then releases a, b and e.
TEST_F(LoggerTest, ShrinkingTheRingKeepsTheOldestEntries) {
  SetMode("CONTINUOUS");
  ZEL_Log(ZEL_INFO, "warm-up");  // the version line goes out with it
  Flush();
  SetMode("ON_ERROR");
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, 10));
  ZEL_Log(ZEL_INFO, "a");
  ZEL_Log(ZEL_INFO, "b");
  ZEL_Log(ZEL_INFO, "c");
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, 2));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, 3));
  ZEL_Log(ZEL_ERROR, "e");
  Flush();
  std::string content = ReadFile(logFile);
  EXPECT_THAT(content, HasSubstr("INFO - a"));
  EXPECT_THAT(content, HasSubstr("INFO - b"));
  EXPECT_THAT(content, Not(HasSubstr("INFO - c")));
  EXPECT_THAT(content, HasSubstr("ERROR - e"));
}

// A ring far beyond any memory budget is refused before anything is stored
// or reserved; the store and the logger carry on with the ring they had.
TEST_F(LoggerTest, OversizedRingIsRefusedAndTheOldRingKeepsWorking) {
  // Starting from a ring of 3 lets the later entries show whether the old ring is still in force.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, 3));
  // Large values and a negative one are refused with ZELE_INVALID_CONFIG_VALUE, and the text form
  // is checked the same way.
  for (double refused : {1e8, 1e9, 1000001.0, -1.0}) {
    EXPECT_EQ(ZELE_INVALID_CONFIG_VALUE, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, refused));
  }
  EXPECT_EQ(ZELE_INVALID_CONFIG_VALUE, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, "1e9"));
  double stored = 0;
  ASSERT_EQ(0, ZEL_ReadLibraryConfigS(ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, &stored));
  EXPECT_EQ(3, stored);
  SetMode("ON_ERROR");
  // Four INFO entries and an ERROR into a ring of 3 leave info 3, info 4 and boom; the absence of
  // info 2 shows that none of the refused values resized the ring.
  for (int i = 1; i <= 4; ++i) {
    ZEL_Log(ZEL_INFO, ("info " + std::to_string(i)).c_str());
  }
  ZEL_Log(ZEL_ERROR, "boom");
  Flush();
  std::string content = ReadFile(logFile);
  EXPECT_THAT(content, HasSubstr("INFO - info 3"));
  EXPECT_THAT(content, HasSubstr("INFO - info 4"));
  EXPECT_THAT(content, HasSubstr("ERROR - boom"));
  EXPECT_THAT(content, Not(HasSubstr("INFO - info 2")));
  // The largest ring allowed is taken and costs nothing until entries wait.
  EXPECT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_BUFFER_MAX_SIZE,
                                       LibraryConfigurations::MAX_LOGGER_BUFFER_CAPACITY));
  ZEL_Log(ZEL_ERROR, "still writing");
  Flush();
  EXPECT_THAT(ReadFile(logFile), HasSubstr("ERROR - still writing"));
}

// With a 1000-character cap, 25 lines of over 90 characters pass it more than once; each time the
// file is emptied and starts again with the truncation notice, so the notice sits at offset 0, the
// last entry survives and the first is gone. The size bound only checks that the file stays near
// the cap.
TEST_F(LoggerTest, FileIsTruncatedOnceItPassesTheMaximumSize) {
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_FILE_MAX_SIZE, 1000));
  SetMode("CONTINUOUS");
  std::string filler(90, 'z');
  for (int i = 0; i < 25; ++i) {
    logger->Log(ZEL_INFO, filler + " " + std::to_string(i));
  }
  Flush();
  std::string content = ReadFile(logFile);
  EXPECT_EQ(0u,
            content.find("***Log file truncated after exceeding log file max size of approximately 1000 "
                         "characters, see the driver configurations section of ZelmarkDaq.h for more info.***\n"));
  EXPECT_LT(content.size(), 1000u + 400u);
  EXPECT_THAT(content, HasSubstr(filler + " 24"));
  EXPECT_THAT(content, Not(HasSubstr(filler + " 0\n")));
}

// The INFO entry already in the ring when the level rises to ERROR is still dropped when the
// writer gets to it, the later INFO is refused at the call, and the version line, also INFO, is
// dropped too.
TEST_F(LoggerTest, RaisingTheLevelBeforeWritingDropsEntriesBelowIt) {
  SetMode("ON_ERROR");
  logger->Log(ZEL_INFO, "accepted then dropped");
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_LEVEL, "ERROR"));
  logger->Log(ZEL_INFO, "refused at once");
  logger->Log(ZEL_ERROR, "kept");
  Flush();
  std::string content = ReadFile(logFile);
  EXPECT_THAT(content, HasSubstr("ERROR - kept"));
  EXPECT_THAT(content, Not(HasSubstr("dropped")));
  EXPECT_THAT(content, Not(HasSubstr("refused")));
  EXPECT_THAT(content, Not(HasSubstr("ZEL version")));  // INFO too, by then
}

// Switching the file setting leaves the first file's content alone and truncates the new file when
// it is opened; naming the already open file again keeps its content, so both two and three
// remain.
TEST_F(LoggerTest, SwitchingFilesEmptiesTheNewFileAndLeavesTheOldOne) {
  SetMode("CONTINUOUS");
  ZEL_Log(ZEL_INFO, "one");
  Flush();
  std::string second = dir.File("second.log");
  {
    std::ofstream stale(second.c_str());
    stale << "stale\n";
  }
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, second.c_str()));
  ZEL_Log(ZEL_INFO, "two");
  Flush();
  EXPECT_THAT(ReadFile(logFile), HasSubstr("INFO - one"));
  EXPECT_THAT(ReadFile(logFile), Not(HasSubstr("two")));
  EXPECT_THAT(ReadFile(second), HasSubstr("INFO - two"));
  EXPECT_THAT(ReadFile(second), Not(HasSubstr("stale")));
  char name[ZEL_MAX_TEXT_SIZE];
  ASSERT_EQ(0, ZEL_ReadLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, name));
  EXPECT_EQ(second, name);

  // Naming the open file again changes nothing (no second truncation).
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, second.c_str()));
  ZEL_Log(ZEL_INFO, "three");
  Flush();
  EXPECT_THAT(ReadFile(second), HasSubstr("INFO - two"));
  EXPECT_THAT(ReadFile(second), HasSubstr("INFO - three"));
  // InterpretIfDefault matches default regardless of case and returns the platform's default log
  // file name; any other text, even defaults, comes back unchanged.
  EXPECT_EQ(NixPlatform::LOG_FILE_NAME, logger->InterpretIfDefault("DeFaUlT"));
  EXPECT_EQ("defaults", logger->InterpretIfDefault("defaults"));
}

// Before any file is opened, ZEL_ResetLog is expected to return the logger's current error status;
// the logger is shared across tests, so that status may already be 0 and the check is skipped.
TEST_F(LoggerTest, ResetLogEmptiesTheOpenFile) {
  if (logger->GetStatus() != 0) {
    EXPECT_EQ(logger->GetStatus(), ZEL_ResetLog());  // nothing open yet: untouched
  }
  SetMode("CONTINUOUS");
  ZEL_Log(ZEL_INFO, "before reset");
  Flush();
  ASSERT_THAT(ReadFile(logFile), HasSubstr("before reset"));
  // Resetting empties the open file in place, and later entries still go to that same file.
  EXPECT_EQ(0, ZEL_ResetLog());
  EXPECT_EQ("", ReadFile(logFile));
  ZEL_Log(ZEL_INFO, "after reset");
  Flush();
  EXPECT_THAT(ReadFile(logFile), HasSubstr("after reset"));
}

// A path under missing directories cannot be opened: the writer reports this on stderr and library
// calls keep working, and pointing the setting at a writable file afterwards restores logging.
TEST_F(LoggerTest, UnopenableFileGivesStatusAndStderrLinesAndTheLibraryKeepsWorking) {
  std::string missing = dir.File("no/such/dir/zel.log");
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, missing.c_str()));
  SetMode("CONTINUOUS");
  ::testing::internal::CaptureStderr();
  ZEL_Log(ZEL_ERROR, "nowhere to go");
  Flush();
  std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, HasSubstr("ZEL Warning: Log file " + missing + " could not be opened for writing\n"));
  EXPECT_THAT(errors, HasSubstr("Log failure\n"));
  // The open failure is reported even for an entry below the level, which would be filtered
  // anyway.
  EXPECT_EQ(ZELE_LOG_NOT_OPEN, ZEL_Log(ZEL_DEBUG, "below the level"));
  EXPECT_EQ(ZELE_LOG_NOT_OPEN, ZEL_ResetLog());
  double level = 0;
  EXPECT_EQ(0, ZEL_ReadLibraryConfigS(ZEL_DEBUG_LOG_LEVEL, &level));

  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, logFile.c_str()));
  ZEL_Log(ZEL_ERROR, "recovered");
  Flush();
  EXPECT_THAT(ReadFile(logFile), HasSubstr("ERROR - recovered"));
  // After recovery the call returns 0 even though the DEBUG entry itself is filtered.
  EXPECT_EQ(0, ZEL_Log(ZEL_DEBUG, "status"));
}

// /dev/full opens for writing but fails every write, so the stream goes bad and later calls return
// ZELE_LOG_STREAM_BAD; the test is skipped where that device is missing or not writable.
TEST_F(LoggerTest, FailingWritesGiveStreamBadStatus) {
  if (access("/dev/full", W_OK) != 0) {
    GTEST_SKIP() << "no /dev/full";
  }
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, "/dev/full"));
  SetMode("CONTINUOUS");
  ::testing::internal::CaptureStderr();
  ZEL_Log(ZEL_ERROR, "first write fails");
  Flush();
  ZEL_Log(ZEL_ERROR, "stream is bad now");
  Flush();
  std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ZELE_LOG_STREAM_BAD, ZEL_Log(ZEL_DEBUG, "status"));
  EXPECT_THAT(errors, HasSubstr("Log failure"));
}

// A 1 ms sleep time makes the idle spell short, so the writer thread ends soon after the queue
// drains, and the next entry must start it again and still be written.
TEST_F(LoggerTest, WriterEndsWhenIdleAndRestartsOnTheNextEntry) {
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_SLEEP_TIME_MS, 1));
  SetMode("CONTINUOUS");
  ZEL_Log(ZEL_INFO, "wake");
  Flush();
  // Idle spell is 2 x 1 ms + 100 ms; bounded wait for the writer to end.
  EXPECT_TRUE(testsupport::WaitUntil([&]() { return !logger->IsStarted(); }, 5000));
  ZEL_Log(ZEL_INFO, "wake again");
  Flush();
  EXPECT_THAT(ReadFile(logFile), HasSubstr("INFO - wake again"));
  // Put back by hand because TearDown does not reset the sleep time.
  ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_SLEEP_TIME_MS, "default");
}

// Many threads log while others change the level and the mode: every entry
// is either written or counted as overwritten.
TEST_F(LoggerTest, ConcurrentLoggingLosesNothingBeyondTheCountedOverflow) {
  // A ring of 64 against 1600 entries forces overflow, and the very large file cap keeps
  // truncation from removing written lines before they are counted.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_BUFFER_MAX_SIZE, 64));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_FILE_MAX_SIZE, 100000000));
  SetMode("CONTINUOUS");
  // The overflow count runs for the life of the shared logger, so only the increase during this
  // test is compared.
  const int overflowBefore = logger->GetOverflowCount();
  const int kThreads = 4;
  const int kPerThread = 400;
  std::atomic<bool> done(false);
  // The changer races mode and level changes and file-name reads against the workers; every level
  // it sets is at or below ERROR, so worker entries are never filtered and can only be written or
  // overwritten.
  std::thread changer([&]() {
    const char* modes[] = {"CONTINUOUS", "ON_ERROR"};
    const int levels[] = {ZEL_TRACE, ZEL_INFO, ZEL_ERROR, ZEL_DEBUG};
    for (int i = 0; !done.load(); ++i) {
      ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, modes[i % 2]);
      ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_LEVEL, levels[i % 4]);
      char name[ZEL_MAX_TEXT_SIZE];
      ZEL_ReadLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, name);
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    // Each worker fetches the shared logger itself and logs ERROR entries under handle t + 1, so
    // no entry is held back in ON_ERROR phases for lack of an error.
    workers.emplace_back([t]() {
      for (int i = 0; i < kPerThread; ++i) {
        Logger::GetLogger()->Logf(ZEL_ERROR, t + 1, "worker %d entry %d", t, i);
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  done.store(true);
  changer.join();
  // CONTINUOUS mode, the lowest level and one ERROR entry make the writer flush whatever the ring
  // still holds before the lines are counted.
  SetMode("CONTINUOUS");
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_LEVEL, ZEL_TRACE));
  ZEL_Log(ZEL_ERROR, "end");
  Flush();
  int written = 0;
  for (const std::string& line : Lines(ReadFile(logFile))) {
    if (line.find("worker ") != std::string::npos) {
      ++written;
    }
  }
  int overflow = logger->GetOverflowCount() - overflowBefore;
  // The version line may itself be overwritten or dropped by the level.
  EXPECT_GE(written + overflow, kThreads * kPerThread);
  EXPECT_LE(written + overflow, kThreads * kPerThread + 1);
}

// ---------------------------------------------------------------------------
// Packet dumps

class PacketDumpTest : public LoggerTest {
 protected:
  // Every packet test logs in CONTINUOUS mode at the stream packet level, and the lookup hook is
  // replaced by a fixed table of three addresses so interpretation does not depend on the loaded
  // constants; any other address is unknown.
  void SetUp() override {
    LoggerTest::SetUp();
    SetMode("CONTINUOUS");
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_LEVEL, "ZEL_STREAM_PACKET"));
    ModbusMapHooks::SetLookupRegister([](int address, std::string& name, int& type) {
      switch (address) {
        case 60028:
          name = "SERIAL_NUMBER";
          type = ZEL_UINT32;
          return true;
        case 1000:
          name = "DAC0";
          type = ZEL_FLOAT32;
          return true;
        case 60500:
          name = "DEVICE_NAME_DEFAULT";
          type = ZEL_STRING;
          return true;
        default:
          return false;
      }
    });
  }
  std::string Dump() {
    Flush();
    return ReadFile(logFile);
  }
};

// The command line shows the register name and its byte count, and the reply for the same
// transaction shows the decoded value; continuation lines are indented with NEW_FRAME_WHITESPACE,
// hex runs eight bytes per line, and a null description leaves out the description and its dash.
TEST_F(PacketDumpTest, ReadFrameAndItsResponseShowNameAndValue) {
  const unsigned char command[] = {0x00, 0x07, 0x00, 0x00, 0x00, 0x06, 0x01, 0x4C, 0x00, 0xEA, 0x7C, 0x02};
  const unsigned char response[] = {0x00, 0x07, 0x00, 0x00, 0x00, 0x06, 0x01, 0x4C, 0x00, 0x01, 0xE2, 0x40};
  logger->LogPacket(2, ZEL_WRITE, command, sizeof(command), "cmd");
  logger->LogPacket(2, ZEL_READ, response, sizeof(response), nullptr);
  std::string content = Dump();
  EXPECT_THAT(content, HasSubstr("PACKET - handle   2: cmd -  12 byte send\t0x 00 07 00 00 00 06 01 4C\n" +
                                 Logger::NEW_FRAME_WHITESPACE + " 00 EA 7C 02\n" + Logger::NEW_FRAME_WHITESPACE +
                                 " (SERIAL_NUMBER - Reading 4 bytes)\n"));
  EXPECT_THAT(content, HasSubstr("PACKET - handle   2:  12 byte recv\t0x 00 07 00 00 00 06 01 4C\n" +
                                 Logger::NEW_FRAME_WHITESPACE + " 00 01 E2 40\n" + Logger::NEW_FRAME_WHITESPACE +
                                 " (SERIAL_NUMBER - returned: 123456)\n"));
}

TEST_F(PacketDumpTest, WriteFramesRenderTheirValues) {
  // DAC0 = 1.5 (float 0x3FC00000), then DEVICE_NAME_DEFAULT = "ab".
  const unsigned char command[] = {0x00, 0x08, 0x00, 0x00, 0x00, 0x12, 0x01, 0x4C, 0x01, 0x03, 0xE8, 0x02,
                                   0x3F, 0xC0, 0x00, 0x00, 0x01, 0xEC, 0x54, 0x02, 'a',  'b',  0x00, 0x00};
  // Both frames of one command are interpreted, each written value shown in its register's type: a
  // number for DAC0 and text for the string register.
  logger->LogPacket(0, ZEL_WRITE, command, sizeof(command), nullptr);
  std::string content = Dump();
  EXPECT_THAT(content, HasSubstr(" (DAC0 - wrote: 1.5)\n"));
  EXPECT_THAT(content, HasSubstr(" (DEVICE_NAME_DEFAULT - wrote: ab)\n"));
}

// Interpretation of the transaction stops at the unknown address: the known register after it is
// never named, while the reply still shows the first frame's value.
TEST_F(PacketDumpTest, UnknownAddressStopsInterpretationOfItsTransaction) {
  // Known read, then an address not in the map, then another known read.
  const unsigned char command[] = {0x00, 0x09, 0x00, 0x00, 0x00, 0x0E, 0x01, 0x4C, 0x00, 0xEA,
                                   0x7C, 0x02, 0x00, 0x00, 0x05, 0x01, 0x00, 0x03, 0xE8, 0x02};
  const unsigned char response[] = {0x00, 0x09, 0x00, 0x00, 0x00, 0x0C, 0x01, 0x4C, 0x00,
                                    0x00, 0x00, 0x05, 0x00, 0x07, 0x3F, 0xC0, 0x00, 0x00};
  logger->LogPacket(0, ZEL_WRITE, command, sizeof(command), nullptr);
  logger->LogPacket(0, ZEL_READ, response, sizeof(response), nullptr);
  std::string content = Dump();
  EXPECT_THAT(content, HasSubstr("(SERIAL_NUMBER - returned: 5)\n"));
  EXPECT_THAT(content, Not(HasSubstr("DAC0")));
}

// Dumps must stay within the given bytes: too short or cut packets print as hex with
// uninterpretable data, and a null byte pointer prints as 0 bytes whatever length is passed.
// Handle 0 prints no handle prefix.
TEST_F(PacketDumpTest, ShortTruncatedAndUninterpretedPacketsAreDumpedSafely) {
  const unsigned char tiny[] = {0x01, 0x02, 0x03};
  logger->LogPacket(0, ZEL_WRITE, tiny, sizeof(tiny), nullptr);
  // Claims a 4-byte read frame but the bytes end inside the header of the frame.
  const unsigned char cut[] = {0x00, 0x0A, 0x00, 0x00, 0x00, 0x06, 0x01, 0x4C, 0x00, 0xEA};
  logger->LogPacket(0, ZEL_WRITE, cut, sizeof(cut), nullptr);
  // A response whose pending frame wants more bytes than arrived.
  const unsigned char command[] = {0x00, 0x0B, 0x00, 0x00, 0x00, 0x06, 0x01, 0x4C, 0x00, 0xEA, 0x7C, 0x02};
  const unsigned char shortResponse[] = {0x00, 0x0B, 0x00, 0x00, 0x00, 0x04, 0x01, 0x4C, 0x00, 0x01};
  logger->LogPacket(0, ZEL_WRITE, command, sizeof(command), nullptr);
  logger->LogPacket(0, ZEL_READ, shortResponse, sizeof(shortResponse), nullptr);
  logger->LogPacket(0, ZEL_READ, nullptr, 5, "null bytes");
  std::string content = Dump();
  EXPECT_THAT(content, HasSubstr("PACKET -   3 byte send\t0x 01 02 03\n"));
  EXPECT_THAT(content, HasSubstr("(uninterpretable data)\n"));
  EXPECT_THAT(content, HasSubstr("(SERIAL_NUMBER - returned: uninterpretable data)\n"));
  EXPECT_THAT(content, HasSubstr("null bytes -   0 byte recv"));

  // With interpretation off, the hex follows a space instead of a tab and nothing is decoded.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_SHOULD_INTERPRET_PACKETS, 0));
  logger->LogPacket(4, ZEL_READ, tiny, sizeof(tiny), "plain");
  EXPECT_THAT(Dump(), HasSubstr("PACKET - handle   4: plain -   3 byte recv 0x 01 02 03\n"));
}

// Stream packets print at their own level, with STREAM_PACKET_WHITESPACE added before continuation
// lines and never a register interpretation; raising the level to PACKET drops stream packets
// while ordinary packets still print.
TEST_F(PacketDumpTest, StreamPacketsAreIndentedAndNeverInterpreted) {
  const unsigned char packet[] = {0x00, 0x0C, 0x00, 0x00, 0x00, 0x06, 0x01, 0x4C, 0x00, 0xEA, 0x7C, 0x02};
  logger->LogStreamPacket(0, ZEL_WRITE, packet, sizeof(packet), nullptr);
  std::string content = Dump();
  EXPECT_THAT(content,
              HasSubstr("STREAM_PACKET -  12 byte send\t0x 00 0C 00 00 00 06 01 4C\n" +
                        Logger::STREAM_PACKET_WHITESPACE + Logger::NEW_FRAME_WHITESPACE + " 00 EA 7C 02"));
  EXPECT_THAT(content, Not(HasSubstr("Reading")));

  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_LEVEL, "PACKET"));
  logger->LogStreamPacket(0, ZEL_READ, packet, sizeof(packet), "below level");
  logger->LogPacket(0, ZEL_READ, packet, sizeof(packet), "at level");
  content = Dump();
  EXPECT_THAT(content, Not(HasSubstr("below level")));
  EXPECT_THAT(content, HasSubstr("at level"));
}

// Only 1, 2, 4, 6, 7, 8, 9, 10 and 12 have names; gaps and out-of-range values, negative ones
// included, all print UNKNOWN LEVEL.
TEST(LoggerLevelNames, EveryLevelHasItsPrintedName) {
  const std::pair<int, const char*> names[] = {{1, "STREAM_PACKET"},  {2, "TRACE"},         {4, "DEBUG"},
                                               {6, "INFO"},           {7, "PACKET"},        {8, "WARNING"},
                                               {9, "USER"},           {10, "ERROR"},        {12, "FATAL"},
                                               {3, "UNKNOWN LEVEL"},  {0, "UNKNOWN LEVEL"}, {-1, "UNKNOWN LEVEL"},
                                               {11, "UNKNOWN LEVEL"}, {13, "UNKNOWN LEVEL"}};
  for (const auto& levelAndName : names) {
    EXPECT_EQ(levelAndName.second, Logger::ZEL_LogLevelToString(levelAndName.first)) << levelAndName.first;
  }
}

}  // namespace
