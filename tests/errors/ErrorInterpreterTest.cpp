/*
 * Tests how ZEL_ErrorToString turns error codes into texts through the shared ErrorInterpreter,
 * which loads code-to-name pairs from a JSON constants file named in library config. Each test
 * points the library at a file and then reads texts. Text checks that no call writes past the
 * maximum text size. The interpreter keeps state between calls: context attached to a code is
 * shown once or until cleared, depending on its kind; a code not found triggers a reload of the
 * configured file; and a failed load replaces texts with an explanation naming the path, except
 * for the two constants-file codes. Config outlives each test, so tests restore what they change.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "include/ZelmarkDaq.h"
#include "os_indep/config/ErrorInterpreter.h"
#include "os_indep/log/Logger.h"
#include "support/TempDir.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

const std::string kConstantsFile = std::string(ZEL_TEST_SOURCE_DIR) + "/data/zel_constants.json";

// The buffer is pre-filled with 'X' and eight spare bytes; if the byte at index ZEL_MAX_TEXT_SIZE
// is still 'X' afterwards, nothing was written past the text. The string is then taken up to its
// terminator.
std::string Text(int code) {
  char text[ZEL_MAX_TEXT_SIZE + 8];
  memset(text, 'X', sizeof(text));
  ZEL_ErrorToString(code, text);
  EXPECT_EQ('X', text[ZEL_MAX_TEXT_SIZE]) << "wrote past the 256 bytes";
  return text;
}

// Every test loads the texts it needs from a file of its own choosing.
class ErrorTextTest : public ::testing::Test {
 protected:
  std::string WriteFile(const std::string& name, const std::string& content) { return dir.Write(name, content); }
  // An ASSERT inside this void helper returns only from the helper, not from the calling test.
  void Use(const std::string& path) {
    ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_ERROR_CONSTANTS_FILE, path.c_str()));
  }
  testsupport::TempDir dir{"zel_errors_test"};
};

// Every ZELE_ code of the public header has its name as text in our file.
TEST_F(ErrorTextTest, EveryCodeOfThePublicHeaderHasItsNameAsText) {
  Use(kConstantsFile);
  std::ifstream header((std::string(ZEL_TEST_SOURCE_DIR) + "/include/ZelmarkDaq.h").c_str());
  // Whole lines of the form "#define NAME digits" are matched; the base constant is skipped, so
  // its value is never looked up.
  std::regex define(R"(#define (ZELE_\w+) (\d+)\s*)");
  std::string line;
  int checked = 0;
  while (std::getline(header, line)) {
    std::smatch match;
    if (!std::regex_match(line, match, define) || match[1] == "ZELE_MODBUS_EXCEPTION_BASE") {
      continue;
    }
    int code = std::stoi(match[2]);
    std::string text = Text(code);
    // These three codes have an explanatory text that starts with their name; every other code's
    // text is exactly its name.
    if (code == 1243 || code == 1246 || code == 1249) {
      EXPECT_THAT(text, StartsWith(match[1].str() + " - reason: ZEL does not support ")) << code;
      EXPECT_THAT(text, HasSubstr("https://zelmark.example/support/legacy-devices/")) << code;
    } else {
      EXPECT_EQ(match[1].str(), text) << code;
    }
    ++checked;
  }
  // Requiring more than 100 checks catches a wrong header path or a regex that matches nothing,
  // either of which would otherwise pass silently.
  EXPECT_GT(checked, 100);
  EXPECT_EQ(
      "ZELE_ROBIN_NOT_SUPPORTED_BY_ZEL - reason: ZEL does not support Robin devices. The Zelmark Tern driver "
      "supports Robin devices: https://zelmark.example/support/legacy-devices/robin",
      Text(1243));
  EXPECT_THAT(Text(1249),
              StartsWith("ZELE_EGRETNOT_SUPPORTED_BY_ZEL - reason: ZEL does not support Egret devices. "
                         "The Zelmark Tern driver supports Egret devices: "));
}

TEST_F(ErrorTextTest, ContextIsAppendedAsEachKindPrescribes) {
  Use(kConstantsFile);
  // The setters below act on this shared interpreter, and their effect shows in the next
  // ZEL_ErrorToString call.
  boost::shared_ptr<ErrorInterpreter> errors =
      ErrorInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, ErrorInterpreter::ANY_ERROR_FILE);

  // Which code gets the address depends on its value: 99 goes with ZELE_INVALID_ADDRESS and 60028
  // with ZELE_MODBUS_ILLEGAL_ADDRESS, and the other code's text stays plain.
  errors->SetInvalidAddress(99);
  EXPECT_EQ("ZELE_INVALID_ADDRESS: 99", Text(ZELE_INVALID_ADDRESS));
  EXPECT_EQ("ZELE_INVALID_ADDRESS", Text(ZELE_INVALID_ADDRESS));  // once only
  errors->SetInvalidAddress(60028);
  EXPECT_EQ("ZELE_MODBUS_ILLEGAL_ADDRESS: 60028", Text(ZELE_MODBUS_ILLEGAL_ADDRESS));
  EXPECT_EQ("ZELE_INVALID_ADDRESS", Text(ZELE_INVALID_ADDRESS));

  errors->ClearInvalidNames();
  // Names build up into a bracketed, comma-separated list in the order added and stay on every
  // lookup until ClearInvalidNames.
  errors->AddInvalidName("FOO");
  errors->AddInvalidName("BAR");
  EXPECT_EQ("ZELE_INVALID_NAME: [FOO, BAR]", Text(ZELE_INVALID_NAME));
  EXPECT_EQ("ZELE_INVALID_NAME: [FOO, BAR]", Text(ZELE_INVALID_NAME));  // stays until cleared
  errors->ClearInvalidNames();
  EXPECT_EQ("ZELE_INVALID_NAME", Text(ZELE_INVALID_NAME));

  // The calibration reason is shown once, in parentheses rather than after a colon.
  errors->SetUsingDefaultCalibrationError(3);
  EXPECT_EQ("ZELE_DEFAULT_CALIBRATION_USED (reason: 3)", Text(ZELE_DEFAULT_CALIBRATION_USED));
  EXPECT_EQ("ZELE_DEFAULT_CALIBRATION_USED", Text(ZELE_DEFAULT_CALIBRATION_USED));

  // A second ONCE message for a code replaces the first; the one left is shown after ": " once and
  // then dropped.
  ErrorInterpreter::RegisterErrorMessage(ErrorInterpreter::ONCE, ZELE_CONFIG_PARSING_ERROR, "first");
  ErrorInterpreter::RegisterErrorMessage(ErrorInterpreter::ONCE, ZELE_CONFIG_PARSING_ERROR, "line 3: bad value");
  EXPECT_EQ("ZELE_CONFIG_PARSING_ERROR: line 3: bad value", Text(ZELE_CONFIG_PARSING_ERROR));
  EXPECT_EQ("ZELE_CONFIG_PARSING_ERROR", Text(ZELE_CONFIG_PARSING_ERROR));

  // A kind value the interpreter does not handle makes the lookup give the generic unknown-error
  // text instead of the code's name.
  ErrorInterpreter::RegisterErrorMessage(1, ZELE_DEVICE_HELD_ELSEWHERE, "unsupported duration");
  EXPECT_EQ("An unknown error has occurred in ZEL_ErrorToString", Text(ZELE_DEVICE_HELD_ELSEWHERE));

  // Unlike the ONCE kinds, the constants-file message stays across lookups.
  errors->SetInvalidConstantsFileMessage("registers[3] lacks an address");
  EXPECT_EQ("ZELE_INVALID_CONSTANTS_FILE: registers[3] lacks an address", Text(ZELE_INVALID_CONSTANTS_FILE));
  EXPECT_EQ("ZELE_INVALID_CONSTANTS_FILE: registers[3] lacks an address", Text(ZELE_INVALID_CONSTANTS_FILE));
}

TEST_F(ErrorTextTest, LongTextsAreCutTo255Characters) {
  Use(kConstantsFile);
  // 400 characters of context are cut so the text is 255 characters, filling the 256-byte buffer
  // with its terminator; the name and ": " prefix are kept.
  ErrorInterpreter::RegisterErrorMessage(ErrorInterpreter::ONCE, ZELE_TIMEOUT, std::string(400, 'm'));
  std::string text = Text(ZELE_TIMEOUT);
  EXPECT_EQ(255u, text.size());
  EXPECT_EQ("ZELE_TIMEOUT: mmm", text.substr(0, 17));
  ZEL_ErrorToString(ZELE_TIMEOUT, nullptr);  // logged, not a crash
}

// Reloads after a missing code go back to the file the application chose,
// not to the startup file's or the default one.
TEST_F(ErrorTextTest, MissingCodeReloadsTheApplicationsFile) {
  std::string startupChoice =
      WriteFile("startup.json", R"({"errors": [{"error": 77, "string": "from_startup"}]})");
  // The startup file holds code 77, so a later "not found" for 77 shows that reloads do not read
  // it.
  ErrorInterpreter::SecretInitialSetErrorFile(startupChoice);
  std::string chosen =
      WriteFile("chosen.json", R"({"errors": [{"error": 1250, "string": "zele_invalid_address"}]})");
  Use(chosen);
  // Names loaded from a file are stored in upper case.
  EXPECT_EQ("ZELE_INVALID_ADDRESS", Text(1250));  // stored in upper case
  // Each missing lookup reloads the chosen file, which still lacks 77, so the text is the same
  // twice.
  EXPECT_EQ("Error code '77' not found in constants file", Text(77));
  EXPECT_EQ("Error code '77' not found in constants file", Text(77));
  // Rewriting the chosen file makes the next miss for 77 load it; of the two entries for 77, the
  // first is kept.
  WriteFile("chosen.json",
            R"({"errors": [{"error": 77, "string": "seventy_seven"}, {"error": 77, "string": "second"}]})");
  EXPECT_EQ("SEVENTY_SEVEN", Text(77));  // reloaded; the first entry of a code wins
  char name[ZEL_MAX_TEXT_SIZE];
  // The config still names the application's file after the reloads.
  ASSERT_EQ(0, ZEL_ReadLibraryConfigStringS(ZEL_ERROR_CONSTANTS_FILE, name));
  EXPECT_EQ(chosen, name);
  ErrorInterpreter::SecretInitialSetErrorFile("");
}

TEST_F(ErrorTextTest, MissingFileLeavesOnlyTheConstantsFileCodes) {
  // A path in the temp dir that is never written before it is used.
  std::string missing = dir.File("absent.json");
  Use(missing);
  // With no file, the two constants-file codes still give their names and every other code gives
  // the could-not-be-opened text with the path.
  EXPECT_EQ("ZELE_CONSTANTS_FILE_NOT_FOUND", Text(ZELE_CONSTANTS_FILE_NOT_FOUND));
  EXPECT_EQ("ZELE_INVALID_CONSTANTS_FILE", Text(ZELE_INVALID_CONSTANTS_FILE));
  EXPECT_EQ("The error constants file '" + missing + "' could not be opened.", Text(ZELE_INVALID_HANDLE));
  // The file appears: the next lookup loads it.
  WriteFile("absent.json", R"({"errors": [{"error": 1224, "string": "ZELE_INVALID_HANDLE"}]})");
  EXPECT_EQ("ZELE_INVALID_HANDLE", Text(ZELE_INVALID_HANDLE));
}

// However the file that cannot be opened came to be the configured one, the
// texts hold only the two constants-file codes; every other code gives the
// not-loaded text naming the path, and the log names it once.
TEST_F(ErrorTextTest, ConfiguredFileThatCannotBeOpenedGivesTheNotLoadedText) {
  // Continuous logging at the error level sends the not-loaded message to this file, so it can be
  // counted.
  const std::string log = dir.File("zel.log");
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, log.c_str()));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "ZEL_DEBUG_LOG_MODE_CONTINUOUS"));
  ASSERT_EQ(0, ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_LEVEL, ZEL_ERROR));
  const std::string missing = dir.File("absent.json");
  const std::string folder = dir.File("a_folder");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  std::ifstream constants(kConstantsFile.c_str());
  std::stringstream contents;
  contents << constants.rdbuf();
  struct Case {
    const char* what;
    std::string path;
    std::function<void(const std::string&)> configure;
  };
  // Five ways to end up with an unopenable file. ZEL_CONSTANTS_FILE and ZEL_LoadConstantsFromFile
  // return ZELE_CONSTANTS_FILE_NOT_FOUND, yet still make the path the configured error file, as
  // checked below. The last case removes a file after a good load, then calls ZEL_LoadConstants.
  const Case cases[] = {
      {"ZEL_ERROR_CONSTANTS_FILE", missing, [&](const std::string& path) { Use(path); }},
      {"ZEL_CONSTANTS_FILE", missing,
       [&](const std::string& path) {
         EXPECT_EQ(ZELE_CONSTANTS_FILE_NOT_FOUND, ZEL_WriteLibraryConfigStringS(ZEL_CONSTANTS_FILE, path.c_str()));
       }},
      {"ZEL_LoadConstantsFromFile", missing,
       [&](const std::string& path) {
         EXPECT_EQ(ZELE_CONSTANTS_FILE_NOT_FOUND, ZEL_LoadConstantsFromFile(path.c_str()));
       }},
      {"a folder", folder, [&](const std::string& path) { Use(path); }},
      {"removed after it loaded", dir.File("removed.json"),
       [&](const std::string& path) {
         Use(WriteFile("removed.json", contents.str()));
         EXPECT_EQ("ZELE_INVALID_ADDRESS", Text(ZELE_INVALID_ADDRESS));
         ASSERT_EQ(0, unlink(path.c_str()));
         ZEL_LoadConstants();
       }},
  };
  // Code 0 and 77, which the file lacks, are included to show that every code other than the two
  // constants-file codes gets the not-loaded text.
  const int otherCodes[] = {0, ZELE_INVALID_ADDRESS, ZELE_INVALID_HANDLE, ZELE_INVALID_NAME, ZELE_NO_RESPONSE, 77};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Use(kConstantsFile);  // a good load first: no earlier failure shows through
    c.configure(c.path);
    const std::string notLoaded = "The error constants file '" + c.path + "' could not be opened.";
    // A second round shows repeated lookups neither recover nor change the texts.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ("ZELE_CONSTANTS_FILE_NOT_FOUND", Text(ZELE_CONSTANTS_FILE_NOT_FOUND));
      EXPECT_EQ("ZELE_INVALID_CONSTANTS_FILE", Text(ZELE_INVALID_CONSTANTS_FILE));
      for (int code : otherCodes) {
        EXPECT_EQ(notLoaded, Text(code)) << code;
      }
    }
    char name[ZEL_MAX_TEXT_SIZE];
    ASSERT_EQ(0, ZEL_ReadLibraryConfigStringS(ZEL_ERROR_CONSTANTS_FILE, name));
    EXPECT_EQ(c.path, name);
    // Twelve lookups over two rounds must leave exactly one log line with the message; the log is
    // emptied afterwards so the next case counts from zero.
    ASSERT_TRUE(Logger::GetLogger()->WaitUntilWritten(2000));
    std::ifstream in(log.c_str());
    std::string line;
    int mentions = 0;
    while (std::getline(in, line)) {
      mentions += line.find(notLoaded) != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(1, mentions);
    std::ofstream(log.c_str(), std::ios::trunc);
  }
  // Restores the good file and the default log settings for later tests.
  Use(kConstantsFile);
  ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_MODE, "default");
  ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_LEVEL, "default");
}

TEST_F(ErrorTextTest, MalformedFilesStillGiveTexts) {
  // Truncated JSON gives the invalid-JSON text for every code, ZELE_INVALID_CONSTANTS_FILE
  // included, while ZELE_CONSTANTS_FILE_NOT_FOUND keeps its name.
  std::string broken = WriteFile("broken.json", "{\"errors\": [ {\"error\": 1");
  Use(broken);
  std::string expected = "The error constants file '" + broken + "' did not contain valid JSON.";
  EXPECT_EQ(expected, Text(ZELE_INVALID_CONSTANTS_FILE));
  EXPECT_EQ(expected, Text(ZELE_INVALID_HANDLE));
  EXPECT_EQ("ZELE_CONSTANTS_FILE_NOT_FOUND", Text(ZELE_CONSTANTS_FILE_NOT_FOUND));

  // The ZELE_INVALID_CONSTANTS_FILE text describes the bad entry from the fields it has: just the
  // string, just the error quoted, both when the error is not a number, or "unknown Json::Value"
  // when neither is present.
  struct Case {
    const char* content;
    const char* text1293;
  } cases[] = {
      {R"({"errors": [{"error": 1, "string": "one"}, {"string": "zele_x"}]})",
       R"(Failed to add errorcode: "string":"zele_x")"},
      {R"({"errors": [{"error": 1, "string": "one"}, {"error": 5}]})", R"(Failed to add errorcode: "error":"5")"},
      {R"({"errors": [{"error": 1, "string": "one"}, {"foo": 1}]})",
       "Failed to add errorcode: unknown Json::Value"},
      {R"({"errors": [{"error": 1, "string": "one"}, {"error": "x", "string": "s"}]})",
       R"(Failed to add errorcode: "string":"s", "error":"x")"},
  };
  for (const Case& c : cases) {
    Use(WriteFile("entry.json", c.content));
    EXPECT_EQ(c.text1293, Text(ZELE_INVALID_CONSTANTS_FILE)) << c.content;
    EXPECT_EQ("ONE", Text(1)) << c.content;  // entries before the bad one stay
  }
  // A good load clears the message again.
  Use(kConstantsFile);
  EXPECT_EQ("ZELE_INVALID_CONSTANTS_FILE", Text(ZELE_INVALID_CONSTANTS_FILE));
}

TEST_F(ErrorTextTest, LoadingFromAText) {
  Use(kConstantsFile);
  boost::shared_ptr<ErrorInterpreter> errors =
      ErrorInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, ErrorInterpreter::ANY_ERROR_FILE);
  // A text without an "errors" member loads nothing and returns 0, and the texts stay as they
  // were.
  EXPECT_EQ(0, errors->LoadStringIfHasErrorConstants(R"({"registers": []})"));
  EXPECT_EQ("ZELE_TIMEOUT", Text(ZELE_TIMEOUT));  // unchanged
  // Unparsable text throws an int.
  EXPECT_THROW(errors->LoadStringIfHasErrorConstants("not json"), int);
  // The two entries load and 2 is returned; the ONCE message registered for 9 is dropped by the
  // load, so the plain name comes back.
  ErrorInterpreter::RegisterErrorMessage(ErrorInterpreter::ONCE, 9, "dropped by a text load");
  EXPECT_EQ(2, errors->LoadStringIfHasErrorConstants(
                   R"({"errors": [{"error": 9, "string": "nine"}, {"error": 10, "string": "ten"}]})"));
  EXPECT_EQ("NINE", Text(9));
  // After a text load the file name is a fixed sentence rather than a path, and the constants-file
  // code still gives its name.
  EXPECT_EQ("A JSON string has been loaded as the error constants via ZEL_LoadConstantsFromString.",
            errors->GetFileName());
  EXPECT_EQ("ZELE_CONSTANTS_FILE_NOT_FOUND", Text(ZELE_CONSTANTS_FILE_NOT_FOUND));
}

}  // namespace
