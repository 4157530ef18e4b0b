#ifndef ZEL_TESTS_SUPPORT_THROWNCODE_H
#define ZEL_TESTS_SUPPORT_THROWNCODE_H

#include <functional>

namespace zel {
namespace test {

// The library's internals report failures as thrown error codes: 0 when the
// action throws nothing.
inline int ThrownCode(const std::function<void()>& action) {
  try {
    action();
  } catch (int code) {
    return code;
  }
  return 0;
}

}  // namespace test
}  // namespace zel

#endif
