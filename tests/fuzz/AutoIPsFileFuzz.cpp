// The remembered-addresses file as another process or an editor may leave it:
// a parse gives entries or a recorded failure, and the entries written back
// read again as the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "os_indep/discovery/AutoIPsFile.h"
#include "os_indep/discovery/RequestResults.h"

namespace {

bool SameEntries(const std::vector<NetworkResponse>& a, const std::vector<NetworkResponse>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].ip != b[i].ip || a[i].port != b[i].port || a[i].deviceType != b[i].deviceType ||
        a[i].failureDays != b[i].failureDays) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<NetworkResponse> entries;
  RequestResults results;
  try {
    entries = AutoIPsFile::ParseState(AutoIPsFile::ParseText(text), &results);
  } catch (const AutoIPsFile::Failure& failure) {
    if (failure.code != 1317) {
      abort();
    }
    return 0;
  } catch (int code) {
    if (code != 1222 && code != 1277) {
      abort();
    }
    return 0;
  }
  results.GetInfoString();
  RequestResults again;
  std::vector<NetworkResponse> reread =
      AutoIPsFile::ParseState(AutoIPsFile::ParseText(AutoIPsFile::ToText(entries)), &again);
  if (!SameEntries(entries, reread) || again.GetNumErrors() != 0) {
    abort();
  }
  return 0;
}
