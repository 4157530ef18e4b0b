#ifndef ZEL_OS_INDEP_LOG_LOGGER_H
#define ZEL_OS_INDEP_LOG_LOGGER_H

#include <boost/shared_ptr.hpp>
#include <string>

// Placeholder of the debug log: accepts entries and drops them until the
// logger proper lands. The interface is the final one.
class Logger {
 public:
  static boost::shared_ptr<Logger> GetLogger();

  void Log(int level, const std::string& text, int handle = 0);
  void Logf(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Logf(int level, int handle, const char* format, ...) __attribute__((format(printf, 4, 5)));
};

#endif
