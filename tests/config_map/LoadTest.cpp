/*
 * Tests the register-map loader. Invalid registers, constants and JSON are refused with code 1293
 * and a reason, while an unknown type, an unknown device or a name too long to expand skips only
 * its own register. Several tests check which file stays the chosen one when a later choice fails,
 * for each way of choosing a file, and that a failing file is read again only on an explicit load
 * or a change to the file. Others check that lookups running during reloads see a complete map,
 * and that randomly damaged files give only known codes. ModbusInterpreter static setters stand in
 * for the startup file's choice.
 */
#include <json/reader.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RegisterMapFixture.h"
#include "os_indep/config/ModbusInterpreter.h"
#include "os_indep/log/Logger.h"

namespace {

class LoadTest : public RegisterMapFixture {};

// Builds one UINT16 register object. extra is inserted before the closing brace, so it must start
// with a comma.
std::string Register(const std::string& name, int address, const std::string& extra = "") {
  return "{\"address\": " + std::to_string(address) + ", \"name\": \"" + name + "\", \"type\": \"UINT16\"" +
         extra + "}";
}

// Reads which file the map is configured from; after a load from a string it holds a fixed
// sentence instead of a path.
std::string ReadMapFileName() {
  char name[ZEL_MAX_TEXT_SIZE] = {0};
  EXPECT_EQ(0, ZEL_ReadLibraryConfigStringS(ZEL_MODBUS_MAP_CONSTANTS_FILE, name));
  return name;
}

TEST_F(LoadTest, BadConstantsAndRegistersEndTheLoadWithTheirMessage) {
  struct Case {
    const char* what;
    std::string registers;
    // A substring expected in the text of 1293; the empty string in the last case always matches.
    const char* textPart;  // expected in the text of 1293
  };
  // 257 characters, long enough that a constant with this name is refused.
  const std::string big(257, 'N');
  const Case cases[] = {
      {"missing address", "{\"name\": \"A\", \"type\": \"UINT16\"}", "Failed to add register: \"name\":\"A\""},
      {"missing name", "{\"address\": 5, \"type\": \"UINT16\"}", "Failed to add register: \"address\":\"5\""},
      {"neither", "{\"type\": \"UINT16\"}", "Failed to add register: unknown Json::Value"},
      {"address as text", "{\"address\": \"5\", \"name\": \"A\", \"type\": \"UINT16\"}", "\"name\":\"A\""},
      {"duplicate address", Register("A", 5) + "," + Register("B", 5), "\"name\":\"B\", \"address\":\"5\""},
      {"constant on a string",
       "{\"address\": 5, \"name\": \"S\", \"type\": \"STRING\", \"constants\": "
       "[{\"name\": \"X\", \"value\": 1}]}",
       "non-integer type of STRING"},
      {"constant not object", Register("A", 5, ", \"constants\": [3]"), "not a JSON object"},
      {"constant without name", Register("A", 5, ", \"constants\": [{\"value\": 1}]"), "does not have name"},
      {"numeric name", Register("A", 5, ", \"constants\": [{\"name\": \"123\", \"value\": 1}]"),
       "alphabet characters"},
      {"long name", Register("A", 5, ", \"constants\": [{\"name\": \"" + big + "\", \"value\": 1}]"),
       "Constant named 'NNN"},
      {"no value", Register("A", 5, ", \"constants\": [{\"name\": \"X\"}]"), "does not have value"},
      {"text value", Register("A", 5, ", \"constants\": [{\"name\": \"X\", \"value\": \"1\"}]"), "not numeric"},
      {"two defaults",
       Register("A", 5,
                ", \"constants\": [{\"name\": \"X\", \"value\": 1, \"default\": true},"
                " {\"name\": \"Y\", \"value\": 2, \"default\": true}]"),
       "Y"},
      {"named default", Register("A", 5, ", \"constants\": [{\"name\": \"Default\", \"value\": 1}]"), "A"},
      {"same name",
       Register("A", 5,
                ", \"constants\": [{\"name\": \"X\", \"value\": 1}, {\"name\": \"x\", "
                "\"value\": 2}]"),
       "x"},
      {"name is an altname",
       Register("A", 5,
                ", \"constants\": [{\"name\": \"X\", \"value\": 1, \"altnames\": "
                "[\"Y\"]}, {\"name\": \"y\", \"value\": 2}]"),
       "y"},
      {"close values",
       Register("A", 5,
                ", \"constants\": [{\"name\": \"X\", \"value\": 1}, {\"name\": \"Y\", "
                "\"value\": 1.0005}]"),
       "Y"},
      {"altnames not array",
       Register("A", 5,
                ", \"constants\": [{\"name\": \"X\", \"value\": 1, \"altnames\": "
                "\"Y\"}]"),
       "altnames is not array"},
      {"device without name", Register("A", 5, ", \"devices\": [{\"fwmin\": 1}]"), "\"device\" not what it was"},
      {"device as number", Register("A", 5, ", \"devices\": [7]"), "\"name\":\"A\""},
      {"bad range", Register("R#(5:2)", 5), "R#(5:2)"},
      {"huge range", Register("R#(0:99999999)", 5), "R#(0:99999999)"},
      {"registers not array", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty registers field stands for the case where registers is an object instead of an
    // array.
    std::string text = c.registers.empty() ? "{\"registers\": {}}" : File(c.registers);
    EXPECT_EQ(1293, ZEL_LoadConstantsFromString(text.c_str()));
    EXPECT_NE(std::string::npos, ErrorText(1293).find(c.textPart)) << ErrorText(1293);
    // After each failed load, A does not resolve, even in the cases that listed A before the bad
    // part.
    EXPECT_GT(0, Address("A")) << "a failed load leaves no map";
  }
  // Constants may share names across devices, and the map recovers.
  std::string fine = File(Register("A", 5,
                                   ", \"devices\": [{\"device\": \"HERON\", \"constants\": "
                                   "[{\"name\": \"X\", \"value\": 1}]}, {\"device\": \"WREN\", "
                                   "\"constants\": [{\"name\": \"X\", \"value\": 1}]}]"));
  // Constant X is repeated under two devices and still loads, and a good load works right after
  // the refused ones.
  EXPECT_EQ(0, ZEL_LoadConstantsFromString(fine.c_str()));
  EXPECT_EQ(5, Address("A"));
  EXPECT_EQ("A JSON string has been loaded as the Modbus constants via ZEL_LoadConstantsFromString.",
            ReadMapFileName());
}

// Registers B (unknown type), C (unknown device TERN) and the one whose expanded name is too long
// are skipped. A, D and E still load, and the load returns 0.
TEST_F(LoadTest, UnknownTypesAndDevicesSkipOnlyTheirRegister) {
  std::string text = File(Register("A", 5) + ",{\"address\": 6, \"name\": \"B\", \"type\": \"COMPLEX\"}," +
                          Register("C", 7, ", \"devices\": [\"TERN\"]") + "," + Register("D", 8) + "," +
                          Register("LONG" + std::string(300, 'X') + "#(0:1)", 9) + "," + Register("E", 12));
  EXPECT_EQ(0, ZEL_LoadConstantsFromFile(Write("skip.json", text).c_str()));
  EXPECT_EQ(5, Address("A"));
  EXPECT_EQ(-1294, Address("B"));
  EXPECT_EQ(-1294, Address("C"));
  EXPECT_EQ(8, Address("D"));
  EXPECT_EQ(12, Address("E"));
  int type = 0;
  // Address 9 belongs to the skipped register, so no type is found and the call gives 1250.
  EXPECT_EQ(1250, ZEL_AddressToType(9, &type)) << "a register whose names cannot expand is skipped whole";
}

// Each malformed text is refused through both the file and the string entry points. A good file is
// loaded after each one to show that the library still works.
TEST_F(LoadTest, MalformedInputGivesItsCodeAndLeavesTheLibraryUsable) {
  std::string good = Write("good.json", File(Register("GOOD", 5)));
  // Nesting deeper than the parser's limit, and nesting just below it.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // 900 levels, fewer than in deep; the file is still refused because registers holds arrays, not
  // register objects.
  const std::string nested = std::string(900, '[') + std::string(900, ']');
  const std::string cases[] = {
      "{\"registers\": [",
      "not json at all",
      "[1, 2, 3]",
      "{\"registers\": [{\"address\": 1, \"name\": \"A\", \"type\": \"UINT16\"}],}",
      deep,
      "{\"registers\": " + deep + "}",
      "{\"registers\": " + nested + "}",
      "{\"registers\": [{\"address\": 1.5, \"name\": \"A\", \"type\": \"UINT16\"}]}",
      "{\"registers\": [{\"address\": -1, \"name\": \"A\", \"type\": \"UINT16\"}]}",
      "{\"registers\": [{\"address\": 1, \"name\": [\"A\"], \"type\": \"UINT16\"}]}",
      "{\"registers\": [{\"address\": 1, \"name\": \"A\", \"type\": 0}]}",
      "{\"registers\": [{\"address\": 1, \"name\": \"A\", \"type\": \"UINT16\", \"isBuffer\": \"yes\"}]}",
      "{\"registers\": [{\"address\": 1, \"name\": \"A\", \"type\": \"UINT16\", \"altnames\": [1]}]}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_EQ(1293, ZEL_LoadConstantsFromFile(Write("bad.json", text).c_str()));
    EXPECT_EQ(1293, ZEL_LoadConstantsFromString(text.c_str()));
    // The message is longer than the code's name alone, so a reason is attached.
    EXPECT_GT(ErrorText(1293).size(), std::string("ZELE_INVALID_CONSTANTS_FILE").size()) << "with the reason";
    ASSERT_EQ(0, ZEL_LoadConstantsFromFile(good.c_str()));
    EXPECT_EQ(5, Address("GOOD"));
  }
  // A null string is refused with 1272, not treated as malformed JSON.
  EXPECT_EQ(1272, ZEL_LoadConstantsFromString(nullptr));
}

TEST_F(LoadTest, ReloadsFollowTheApplicationsLastChoice) {
  std::string first = Write("first.json", File(Register("FIRST", 5)));
  ASSERT_EQ(0, ZEL_LoadConstantsFromFile(first.c_str()));
  EXPECT_EQ(first, ReadMapFileName());

  // A file that is not there: 1292, and the next lookup loads the file chosen
  // before it again; the file that failed is not the choice, even once it
  // appears.
  std::string later = folder.File("later.json");
  // A load of a missing file fails with 1292 and keeps the first file as the choice and as the
  // loaded map.
  EXPECT_EQ(1292, ZEL_LoadConstantsFromFile(later.c_str()));
  EXPECT_EQ(5, Address("FIRST"));
  EXPECT_EQ(first, ReadMapFileName());
  Write("later.json", File(Register("LATER", 6)));
  // After the file appears, lookups still do not load it, because the failed path never became the
  // choice.
  EXPECT_EQ(-1294, Address("LATER"));
  ASSERT_EQ(0, ZEL_LoadConstantsFromFile(later.c_str()));
  EXPECT_EQ(6, Address("LATER"));
  EXPECT_EQ(later, ReadMapFileName());

  // The startup file's choice does not override the application's.
  std::string startup = Write("startup.json", File(Register("STARTUP", 7)));
  // Sets the startup file's choice; a plain ZEL_LoadConstants then keeps the application's choice,
  // LATER.
  ModbusInterpreter::SecretInitialSetModbusFile(startup);
  ZEL_LoadConstants();
  EXPECT_EQ(6, Address("LATER"));
  EXPECT_EQ(-1294, Address("STARTUP"));

  // The map's own key chooses too, and a plain reload rereads that file.
  ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_MODBUS_MAP_CONSTANTS_FILE, first.c_str()));
  Write("first.json", File(Register("FIRST", 5) + "," + Register("ADDED", 8)));
  EXPECT_EQ(-1294, Address("ADDED")) << "no reload is needed for the same file";
  ZEL_LoadConstants();
  EXPECT_EQ(8, Address("ADDED"));
  EXPECT_EQ(first, ReadMapFileName());

  // Option "load if needed" with another file loads it; with the same file it does not.
  std::string other = Write("other.json", File(Register("OTHER", 9)));
  // LOAD_IF_NEEDED with a file other than the current one loads it.
  ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, other.c_str());
  EXPECT_EQ(9, Address("OTHER"));
  // Clears the startup choice so that it does not affect later tests.
  ModbusInterpreter::SecretInitialSetModbusFile("");
}

// Every lookup and every command asks for the map: a file that failed to load
// is read again only when something changed, not by each of them, and they
// all still get the load's code.
TEST_F(LoadTest, AFailedLoadIsReadAgainOnlyWhenSomethingChanged) {
  // Errors go to a log file so that CountLogLines can count how many times a file was read.
  LogErrorsToFile();
  const std::string missing = folder.File("missing.json");
  // Each read of the file logs one of these.
  const std::string notFound = "Failed to open file: " + missing;
  const std::string broken = "Error parsing constants file";

  // The configured file is missing (the startup file's choice, no
  // application choice over it).
  ModbusInterpreter::SetApplicationModbusFile("");
  ModbusInterpreter::SecretInitialSetModbusFile(missing);
  ZEL_LoadConstants();
  ASSERT_EQ(1, CountLogLines(notFound));
  int type = 0;
  // Twenty rounds of two calls each; the log count below stays 1, so none of these forty calls
  // reads the file.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(-1292, Address("A"));
    EXPECT_EQ(1292, ZEL_AddressToType(5, &type));
  }
  EXPECT_EQ(1, CountLogLines(notFound)) << "lookups do not read the missing file again";

  // An asked-for load reads it again.
  ZEL_LoadConstants();
  EXPECT_EQ(-1292, Address("A"));
  EXPECT_EQ(2, CountLogLines(notFound));

  // A broken file where the missing one was is read once, when it appears.
  Write("missing.json", "not json");
  EXPECT_EQ(-1293, Address("A"));
  EXPECT_EQ(-1293, Address("A"));
  EXPECT_EQ(1, CountLogLines(broken));

  // A repaired file is read at the next lookup; a choice of another file
  // that is missing is read once, and lookups go back to the configured one.
  Write("missing.json", File(Register("A", 5)));
  EXPECT_EQ(5, Address("A"));
  std::string other = folder.File("other_missing.json");
  // A failed choice of another missing file keeps the configured map answering, and that path is
  // logged once over both lookups.
  EXPECT_EQ(1292, ZEL_LoadConstantsFromFile(other.c_str()));
  EXPECT_EQ(5, Address("A"));
  EXPECT_EQ(5, Address("A"));
  EXPECT_EQ(1, CountLogLines("Failed to open file: " + other));
  ModbusInterpreter::SecretInitialSetModbusFile("");
}

// However the file was configured, a choice of another file that cannot be
// loaded leaves it the configured one: the next lookup loads it again.
TEST_F(LoadTest, AFailedChoiceOfFileLeavesTheConfiguredOne) {
  // Runs each of four ways of choosing configured.json with each of four failing choices, sixteen
  // rounds in all.
  LogErrorsToFile();
  const std::string configured = Write("configured.json", File(Register("CONFIGURED", 7)));
  const std::string missing = folder.File("missing.json");
  const std::string broken = Write("broken.json", "{\"registers\": [");
  struct Configure {
    const char* what;
    std::function<void()> choose;
  };
  const Configure configurations[] = {
      {"ZEL_LoadConstantsFromFile", [&] { ASSERT_EQ(0, ZEL_LoadConstantsFromFile(configured.c_str())); }},
      {"ZEL_CONSTANTS_FILE",
       [&] { ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_CONSTANTS_FILE, configured.c_str())); }},
      {"ZEL_MODBUS_MAP_CONSTANTS_FILE",
       [&] { ASSERT_EQ(0, ZEL_WriteLibraryConfigStringS(ZEL_MODBUS_MAP_CONSTANTS_FILE, configured.c_str())); }},
      {"startup file",
       [&] {
         ModbusInterpreter::SetApplicationModbusFile("");
         ModbusInterpreter::SecretInitialSetModbusFile(configured);
         ZEL_LoadConstants();
       }},
  };
  const std::string aFolder = folder.File("a_folder");
  // A directory given as the file fails to load with 1292 and is named in the log like a missing
  // file.
  ASSERT_EQ(0, mkdir(aFolder.c_str(), 0700));
  struct Failure {
    const char* what;
    std::function<int()> choose;
    int code;
    std::string unopened;  // the path the log names
  };
  const Failure failures[] = {
      {"missing file", [&] { return ZEL_LoadConstantsFromFile(missing.c_str()); }, 1292, missing},
      {"missing map file",
       [&] { return ZEL_WriteLibraryConfigStringS(ZEL_MODBUS_MAP_CONSTANTS_FILE, missing.c_str()); }, 1292,
       missing},
      {"a folder", [&] { return ZEL_LoadConstantsFromFile(aFolder.c_str()); }, 1292, aFolder},
      {"broken file", [&] { return ZEL_LoadConstantsFromFile(broken.c_str()); }, 1293, ""},
  };
  // The log accumulates over all rounds, so the count per path grows. missing is tried by two
  // failures in each of four configurations, so its expected count rises to 8.
  std::map<std::string, int> attempts;
  for (const Configure& configuration : configurations) {
    for (const Failure& failure : failures) {
      SCOPED_TRACE(std::string(configuration.what) + ", then " + failure.what);
      // Choosing the configured file again at the start of each round makes the rounds independent
      // of the previous failure.
      configuration.choose();
      // Checked before and after the failing choice: the configured map answers in both places,
      // and its file name is still the one read back.
      EXPECT_EQ(7, Address("CONFIGURED"));
      EXPECT_EQ(failure.code, failure.choose());
      EXPECT_EQ(7, Address("CONFIGURED"));
      EXPECT_EQ(configured, ReadMapFileName());
      int type = 0;
      EXPECT_EQ(0, ZEL_AddressToType(7, &type));
      if (!failure.unopened.empty()) {
        // The path tried is in the log, once per attempt.
        EXPECT_EQ(++attempts[failure.unopened], CountLogLines("Failed to open file: " + failure.unopened));
      }
      // Clears the startup choice; the startup-file configuration sets it again in its own rounds.
      ModbusInterpreter::SecretInitialSetModbusFile("");
    }
  }
}

// Three reader threads look up SHARED and the type at address 5 while the main thread reloads
// a.json and b.json forty times. Both files put SHARED at 5 as UINT16, so any other result means a
// lookup saw a partly built map.
TEST_F(LoadTest, LookupsDuringReloadsSeeAWholeMap) {
  std::string a = Write("a.json", File(Register("SHARED", 5) + "," + Register("ONLY_A", 6)));
  std::string b = Write("b.json", File(Register("SHARED", 5) + "," + Register("ONLY_B", 7)));
  ASSERT_EQ(0, ZEL_LoadConstantsFromFile(a.c_str()));
  std::atomic<bool> done(false);
  std::atomic<int> failures(0);
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&]() {
      // Each reader stops after 2000 rounds or once the reloads are done, whichever comes first.
      for (int i = 0; i < 2000 && !done.load(); ++i) {
        if (Address("SHARED") != 5) {
          ++failures;
        }
        int type = 0;
        if (ZEL_AddressToType(5, &type) != 0 || type != ZEL_UINT16) {
          ++failures;
        }
      }
    });
  }
  for (int i = 0; i < 40; ++i) {
    // Even i loads b and odd i loads a. i % 4 below 2 uses LOAD_NOW, so i=0 and i=1 load at once,
    // and i=2 and i=3 load only if needed.
    const std::string& file = i % 2 ? a : b;
    ModbusInterpreter::GetInterpreter(i % 4 < 2 ? Interpreter::LOAD_NOW : Interpreter::LOAD_IF_NEEDED,
                                      file.c_str());
  }
  // Set after the last reload so that readers still running leave their loops; join then waits for
  // them before failures is read.
  done = true;
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(0, failures.load());
}

}  // namespace

namespace {

// Random damage to a valid file: the load either succeeds or reports 1293,
// and a good file loads afterwards.
TEST_F(LoadTest, RandomlyDamagedFilesAreRefusedCleanly) {
  const std::string valid = RegisterMapFixture::File(
      "{\"address\": 0, \"name\": \"AIN#(0:13)\", \"type\": \"FLOAT32\", \"altnames\": [\"V#(0:13)\"],"
      " \"devices\": [{\"device\": \"HERON\", \"fwmin\": 1.0, \"constants\": [{\"name\": \"X\", \"value\": 1}]}]},"
      "{\"address\": 100, \"name\": \"B\", \"type\": \"UINT16\", \"constants\": [{\"name\": \"ON\", \"value\": 1,"
      " \"default\": true, \"altnames\": [\"YES\"]}]}");
  // Characters from JSON syntax, the range notation, digits, an exponent and letters, so edits can
  // produce forms the parser has to judge.
  const std::string noise = "{}[],:\"#()0123456789-.eAZ \\";
  // A fixed seed with rand_r gives the same damage on every run, so a failure can be reproduced.
  unsigned int seed = 777;
  for (int round = 0; round < 400; ++round) {
    std::string damaged = valid;
    // Between 1 and 4 edits per round, each an erase, a replacement or an insertion at a random
    // position.
    int edits = 1 + static_cast<int>(rand_r(&seed) % 4);
    for (int e = 0; e < edits && !damaged.empty(); ++e) {
      size_t at = rand_r(&seed) % damaged.size();
      switch (rand_r(&seed) % 3) {
        case 0:
          damaged.erase(at, 1);
          break;
        case 1:
          damaged[at] = noise[rand_r(&seed) % noise.size()];
          break;
        default:
          damaged.insert(at, 1, noise[rand_r(&seed) % noise.size()]);
          break;
      }
    }
    int code = ZEL_LoadConstantsFromString(damaged.c_str());
    // A damaged file may still load (0) or be refused with one of three codes; any other code
    // fails the round and prints the text.
    EXPECT_TRUE(code == 0 || code == 1293 || code == 1259 || code == 1222) << damaged << ": " << code;
  }
  // The undamaged file loads after all 400 rounds, so no damaged load left the library unusable.
  ASSERT_EQ(0, ZEL_LoadConstantsFromString(valid.c_str()));
  EXPECT_EQ(100, Address("B"));
}

}  // namespace
