#include "platform/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/windows/text.h"

namespace qv::platform {

std::vector<std::string> own_command_line() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return args;
  for (int i = 0; i < count; ++i) args.push_back(win::narrow_lossy(argv[i]));
  LocalFree(argv);
  return args;
}

}  // namespace qv::platform
