/*
 * Gives pages two filesystem commands, read_dir and remove, each gated by the access object's path
 * check. scoped_path has check_path approve and normalise the path, then resolves links and checks
 * the result again, so that a link inside a scope cannot reach outside it. On any failure it
 * rejects the request itself and returns nullopt. The commands touch only the real path and use
 * the shown path in their messages.
 */
#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "shell/args.h"
#include "shell/plugins/plugins.h"

namespace qv::shell::plugins {

namespace {

namespace fs = std::filesystem;

class FsPlugin : public Plugin {
 public:
  std::string name() const override { return "fs"; }
  bool handle(const std::string& command, const InvokeRequest& req, const Access& access) override {
    if (command == "read_dir") {
      read_dir(req, access);
    } else if (command == "remove") {
      remove(req, access);
    } else {
      return false;
    }
    return true;
  }

 private:
  struct Scoped {
    std::string shown;  // expanded and normalised, for messages
    std::string real;   // what the system call touches
  };

  // The path argument, admitted by the scopes twice: as written (expanded, normalised) and as
  // what it really names once every link is resolved (the last part itself for a removal).
  // nullopt after rejecting.
  static std::optional<Scoped> scoped_path(const InvokeRequest& req, const Access& access, const char* key,
                                           bool follow_final) {
    std::string path;
    if (Status st = arg_string(req.args, key, "path", path); !st) {
      req.responder.reject(st.error());
      return std::nullopt;
    }
    if (!access.check_path) {
      req.responder.reject("forbidden path: " + path);
      return std::nullopt;
    }
    PathVerdict v = access.check_path(path);
    if (!v.status) {
      req.responder.reject(v.status.error());
      return std::nullopt;
    }
    auto real = platform::real_path(v.resolved, follow_final);
    // The second check is skipped when resolution changed nothing, since that path was just
    // approved. A failed resolution counts as forbidden.
    if (!real || (*real != v.resolved && !access.check_path(*real).status)) {
      req.responder.reject("forbidden path: " + path);
      return std::nullopt;
    }
    return Scoped{v.resolved, *real};
  }

  static void read_dir(const InvokeRequest& req, const Access& access) {
    // follow_final is true, so a link to a directory lists its target, and that target must be in
    // scope.
    auto path = scoped_path(req, access, "plugin:fs|read_dir", true);
    if (!path) return;
    std::error_code ec;
    Json entries = Json::array();
    fs::directory_iterator it(path->real, ec), end;
    // increment(ec) is used instead of ++ so that an error ends the loop through ec rather than by
    // throwing. An error part-way through discards the entries gathered so far.
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      // Per-entry errors go to e2 and are ignored, so an entry whose status cannot be read is
      // still listed.
      auto sym = it->symlink_status(e2);
      auto st = it->status(e2);
      entries.push_back({{"name", it->path().filename().string()},
                         {"isDirectory", fs::is_directory(st)},
                         {"isFile", fs::is_regular_file(st)},
                         {"isSymlink", fs::is_symlink(sym)}});
    }
    if (ec) {
      req.responder.reject("failed to read directory at path: " + path->shown + " with error: " + ec.message());
      return;
    }
    req.responder.resolve(entries);
  }

  static void remove(const InvokeRequest& req, const Access& access) {
    const char* cmd = "plugin:fs|remove";
    bool recursive = false;
    // A missing or null options means a non-recursive removal, and any other non-object is
    // rejected before the path is looked at.
    if (req.args.is_object() && req.args.contains("options") && !req.args["options"].is_null()) {
      const Json& opts = req.args["options"];
      if (!opts.is_object()) {
        req.responder.reject(arg_error(cmd, "options", "expected an object, found " + json_type_name(opts)));
        return;
      }
      if (Status st = arg_opt_bool(opts, cmd, "recursive", false, recursive); !st) {
        req.responder.reject(st.error());
        return;
      }
    }
    // follow_final is false, so removing a link removes the link itself, and only its own location
    // must be in scope.
    auto path = scoped_path(req, access, cmd, false);
    if (!path) return;
    std::error_code ec;
    // symlink_status is used so that a dangling link still counts as existing and can be removed.
    auto st = fs::symlink_status(path->real, ec);
    if (ec || !fs::exists(st)) {
      req.responder.reject("failed to remove path: " + path->shown + " with error: no such file or directory");
      return;
    }
    ec = platform::remove_path(path->real, recursive);
    if (ec) {
      req.responder.reject("failed to remove path: " + path->shown + " with error: " + ec.message());
      return;
    }
    req.responder.resolve(nullptr);
  }
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace qv::shell::plugins
