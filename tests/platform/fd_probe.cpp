// A child that tells which descriptors it was started with: their numbers, one a line, into the
// file its one argument names (a URL handler's or an installer handler's argument).
#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::set<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 3;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != ::dirfd(dir)) fds.insert(fd);
  }
  ::closedir(dir);
  std::ofstream out(argv[1]);
  for (int fd : fds) out << fd << "\n";
  return out ? 0 : 4;
}
