#include <filesystem>
#include <system_error>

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
  // The path argument, expanded, normalised and admitted by the scopes; nullopt after rejecting.
  static std::optional<std::string> scoped_path(const InvokeRequest& req, const Access& access, const char* key) {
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
    return v.resolved;
  }

  static void read_dir(const InvokeRequest& req, const Access& access) {
    auto path = scoped_path(req, access, "plugin:fs|read_dir");
    if (!path) return;
    std::error_code ec;
    Json entries = Json::array();
    fs::directory_iterator it(*path, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      auto sym = it->symlink_status(e2);
      auto st = it->status(e2);
      entries.push_back({{"name", it->path().filename().string()},
                         {"isDirectory", fs::is_directory(st)},
                         {"isFile", fs::is_regular_file(st)},
                         {"isSymlink", fs::is_symlink(sym)}});
    }
    if (ec) {
      req.responder.reject("failed to read directory at path: " + *path + " with error: " + ec.message());
      return;
    }
    req.responder.resolve(entries);
  }

  static void remove(const InvokeRequest& req, const Access& access) {
    const char* cmd = "plugin:fs|remove";
    bool recursive = false;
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
    auto path = scoped_path(req, access, cmd);
    if (!path) return;
    std::error_code ec;
    auto st = fs::symlink_status(*path, ec);
    if (ec || !fs::exists(st)) {
      req.responder.reject("failed to remove path: " + *path + " with error: no such file or directory");
      return;
    }
    if (recursive && fs::is_directory(st)) {
      fs::remove_all(*path, ec);
    } else {
      fs::remove(*path, ec);
    }
    if (ec) {
      req.responder.reject("failed to remove path: " + *path + " with error: " + ec.message());
      return;
    }
    req.responder.resolve(nullptr);
  }
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace qv::shell::plugins
