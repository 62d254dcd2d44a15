#pragma once

// Children get standard input, output and error and no other descriptor of ours: the toolkit and
// the web engine open many without close-on-exec (sockets, the debugging listener, the profile's
// lock and log files), and a child that outlives us would hold them. They are closed in the child,
// between its fork and its exec (close_range, or /proc/self/fd where the kernel has none).

#include <spawn.h>
#include <sys/types.h>

extern char** environ;

namespace qv::platform {

// posix_spawnp with only the three standard streams handed on; the spawn's error number, or 0.
inline int spawn_bare(pid_t* pid, const char* file, char* const argv[]) {
  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) return rc;
  rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0) rc = posix_spawnp(pid, file, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace qv::platform
