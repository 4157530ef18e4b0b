// The zel commands: each takes the arguments after its name and returns the exit status, or throws
// one of the failures of Cli.h.
#ifndef ZEL_TOOLS_ZEL_COMMANDS_H
#define ZEL_TOOLS_ZEL_COMMANDS_H

#include <string>
#include <vector>

namespace zelcli {

int RunList(const std::vector<std::string>& args);
int RunInfo(const std::vector<std::string>& args);
int RunRead(const std::vector<std::string>& args);
int RunWrite(const std::vector<std::string>& args);
int RunStream(const std::vector<std::string>& args);
int RunLog(const std::vector<std::string>& args);

}  // namespace zelcli

#endif
