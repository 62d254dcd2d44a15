/*
 * Resolves paths and removes files and folders without following symbolic links. real_path
 * resolves through realpath, optionally leaving the last part as named. remove_path checks the
 * path with lstat and unlinks anything that is not a folder. For a recursive removal it opens the
 * folder without following a link and lets empty_folder delete its contents relative to that
 * descriptor, before the final rmdir.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace qv::platform {

namespace {

// Deeper trees than this are refused rather than risking the stack.
constexpr int kMaxDepth = 256;

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::optional<std::string> resolve(const std::string& path) {
  // realpath with a null buffer allocates the result with malloc; the unique_ptr frees it.
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(path.c_str(), nullptr), &std::free);
  if (!r) return std::nullopt;
  return std::string(r.get());
}

// Empties the folder open at `dir`; every entry is judged by lstat-like calls relative to it,
// so a link met on the way is removed as a link.
std::error_code empty_folder(int dir, int depth) {
  if (depth > kMaxDepth) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  // fdopendir takes over the descriptor it gets and closedir closes it, so a duplicate keeps the
  // caller's dir open for the calls below.
  int listing = ::dup(dir);
  if (listing < 0) return last_error();
  DIR* d = ::fdopendir(listing);
  if (!d) {
    ::close(listing);
    return last_error();
  }
  // All names are gathered, and the stream is closed, before anything is deleted, so removals
  // cannot disturb the listing.
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  // Keeps only the first error but still tries every remaining entry.
  std::error_code first;
  for (const auto& n : names) {
    struct stat st;
    if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // ENOENT means the entry vanished meanwhile, which counts as removed.
      if (errno != ENOENT && !first) first = last_error();
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW: if the entry was replaced by a link after fstatat, the open fails instead of
      // descending through it.
      int child = ::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        if (!first) first = last_error();
        continue;
      }
      std::error_code ec = empty_folder(child, depth + 1);
      ::close(child);
      if (ec) {
        if (!first) first = ec;
        continue;
      }
      if (::unlinkat(dir, n.c_str(), AT_REMOVEDIR) != 0 && !first) first = last_error();
    } else if (::unlinkat(dir, n.c_str(), 0) != 0 && errno != ENOENT && !first) {
      first = last_error();
    }
  }
  return first;
}

}  // namespace

std::optional<std::string> real_path(const std::string& path, bool follow_final) {
  // Only absolute paths without an embedded NUL are accepted.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  if (follow_final) return resolve(path);
  auto slash = path.find_last_of('/');
  std::string name = path.substr(slash + 1);
  // A trailing slash, "." or ".." leaves no plain last name, so the whole path is resolved.
  if (name.empty() || name == "." || name == "..") return resolve(path);
  auto parent = resolve(slash == 0 ? std::string("/") : path.substr(0, slash));
  if (!parent) return std::nullopt;
  // Example: "/tmp/link" under a real /tmp gives "/tmp/link"; a parent of "/" gives "/x" rather
  // than "//x".
  return (*parent == "/" ? std::string() : *parent) + "/" + name;
}

std::error_code remove_path(const std::string& path, bool recursive) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return last_error();
  // lstat does not follow links, so a link to a folder is not a folder here and is unlinked
  // itself.
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 ? std::error_code() : last_error();
  if (recursive) {
    int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return last_error();
    std::error_code ec = empty_folder(dir, 0);
    ::close(dir);
    if (ec) return ec;
  }
  // Without recursive, a folder that is not empty makes rmdir fail and that error is returned.
  return ::rmdir(path.c_str()) == 0 ? std::error_code() : last_error();
}

}  // namespace qv::platform
