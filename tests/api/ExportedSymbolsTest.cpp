/*
 * Checks that the built shared library exports exactly the names listed in the source tree's
 * exported_symbols.txt, each bound to the default version ZEL_1. The list is read line by line,
 * and the library's dynamic symbols come from running readelf through a pipe and parsing its
 * columns.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> ReadExpected() {
  std::ifstream in(std::string(ZEL_TEST_SOURCE_DIR) + "/api/exported_symbols.txt");
  std::set<std::string> names;
  std::string line;
  // Blank lines are skipped; a missing file yields an empty set, which the count check of 87 then
  // rejects.
  while (std::getline(in, line)) {
    if (!line.empty())
      names.insert(line);
  }
  return names;
}

// Defined dynamic symbols of the built library, as "name@@version".
std::set<std::string> ReadExported() {
  std::string command = std::string("readelf --dyn-syms -W ") + ZEL_SHARED_LIBRARY_PATH;
  FILE* pipe = popen(command.c_str(), "r");
  std::set<std::string> symbols;
  if (pipe == nullptr)
    return symbols;
  char line[1024];
  while (fgets(line, sizeof(line), pipe) != nullptr) {
    std::istringstream fields(line);
    std::string num, value, size, type, bind, vis, ndx, name;
    // Header and other short lines lack eight fields and are skipped; undefined imports and local
    // symbols are dropped below.
    if (!(fields >> num >> value >> size >> type >> bind >> vis >> ndx >> name))
      continue;
    if (ndx == "UND" || (bind != "GLOBAL" && bind != "WEAK"))
      continue;
    symbols.insert(name);
  }
  pclose(pipe);
  return symbols;
}

TEST(ExportedSymbols, ExactlyThePublicFunctionsEachVersionedZEL1) {
  std::set<std::string> expected = ReadExpected();
  ASSERT_EQ(87u, expected.size());
  std::set<std::string> exported = ReadExported();
  std::set<std::string> names;
  for (const std::string& symbol : exported) {
    if (symbol == "ZEL_1")
      continue;  // the version definition itself
    size_t at = symbol.find("@@");
    ASSERT_NE(std::string::npos, at) << symbol << " carries no default version";
    EXPECT_EQ("ZEL_1", symbol.substr(at + 2)) << symbol;
    names.insert(symbol.substr(0, at));
  }
  EXPECT_EQ(expected, names);
}

}  // namespace
