#ifndef ZEL_API_APIFRAME_H
#define ZEL_API_APIFRAME_H

#include <boost/interprocess/exceptions.hpp>
#include <boost/thread/exceptions.hpp>
#include <cstdio>
#include <new>

#include "include/ZelmarkDaq.h"
#include "os_indep/util/PlatformFactory.h"
#include "os_indep/util/SingletonDestroyerManager.h"

namespace zel {
namespace api {

// Source names printed by the frame's last-resort line.
constexpr const char* kExposedSource = "api/ExposedAPI";
constexpr const char* kDecoratedSource = "api/DecoratedAPI";

inline bool TeardownBegan() {
  return PlatformFactory::IsDestructed() || SingletonDestroyerManager::Get().IsDestroying();
}

// Runs body and turns everything it throws into an error code, so no
// exception ever crosses the C boundary. Thrown ints (warnings included) pass
// through unchanged; out-of-memory is 1260; anything else is 1221 with one
// line on standard error.
template <class Body>
int Framed(const char* source, int line, Body&& body) noexcept {
  if (TeardownBegan()) {
    return ZELE_UNKNOWN_ERROR;
  }
  try {
    return body();
  } catch (int code) {
    return code;
  } catch (const std::bad_alloc&) {
    return ZELE_OUT_OF_MEMORY;
  } catch (const boost::interprocess::interprocess_exception& e) {
    fprintf(stderr, "interprocess_exception: %s\n", e.what());
    return ZELE_UNKNOWN_ERROR;
  } catch (const boost::thread_resource_error& e) {
    fprintf(stderr,
            "error - boost::exception_detail::clone_impl<boost::exception_detail::error_info_injector<boost::"
            "thread_resource_error> >: %s\n",
            e.what());
    return ZELE_UNKNOWN_ERROR;
  } catch (...) {
    fprintf(stderr, "unknown error - %s: %d\n", source, line);
    return ZELE_UNKNOWN_ERROR;
  }
}

}  // namespace api
}  // namespace zel

// Frame of an exported function / of an internal entry shared by several of
// them. Usage: ZEL_EXPOSED_FRAME({ ...; return 0; });
#define ZEL_EXPOSED_FRAME(...) \
  return ::zel::api::Framed(::zel::api::kExposedSource, __LINE__, [&]() -> int __VA_ARGS__)
#define ZEL_DECORATED_FRAME(...) \
  return ::zel::api::Framed(::zel::api::kDecoratedSource, __LINE__, [&]() -> int __VA_ARGS__)

#endif
