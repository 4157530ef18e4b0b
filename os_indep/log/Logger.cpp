#include "os_indep/log/Logger.h"

#include "os_indep/util/SingletonSlot.h"

boost::shared_ptr<Logger> Logger::GetLogger() {
  return SingletonSlot<Logger>::Instance().Get([]() { return boost::shared_ptr<Logger>(new Logger()); });
}

void Logger::Log(int, const std::string&, int) {}
void Logger::Logf(int, const char*, ...) {}
void Logger::Logf(int, int, const char*, ...) {}
