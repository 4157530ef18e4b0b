#ifndef ZEL_TESTS_SUPPORT_SCOPEDLIBRARYCONFIG_H
#define ZEL_TESTS_SUPPORT_SCOPEDLIBRARYCONFIG_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "include/ZelmarkDaq.h"

namespace testsupport {

// Numeric configuration keys set for one test and put back when it ends, so
// that a value chosen for one test (a short time-out, say) never reaches the
// other tests of its program.
class ScopedLibraryConfig {
 public:
  ScopedLibraryConfig() = default;
  ScopedLibraryConfig(const ScopedLibraryConfig&) = delete;
  ScopedLibraryConfig& operator=(const ScopedLibraryConfig&) = delete;
  ~ScopedLibraryConfig() { Restore(); }

  // Call through ASSERT_NO_FATAL_FAILURE.
  void Set(const char* key, double value) {
    double before = 0;
    ASSERT_EQ(0, ZEL_ReadLibraryConfigS(key, &before)) << key;
    saved.push_back({key, before});
    ASSERT_EQ(0, ZEL_WriteLibraryConfigS(key, value)) << key;
  }

  // Puts the values back, the last set first.
  void Restore() {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      ZEL_WriteLibraryConfigS(it->first.c_str(), it->second);
    }
    saved.clear();
  }

 private:
  std::vector<std::pair<std::string, double>> saved;
};

}  // namespace testsupport

#endif
