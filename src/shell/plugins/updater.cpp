#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "config/app_context.h"
#include "platform/command_line.h"
#include "platform/paths.h"
#include "platform/stdout_log.h"
#include "shell/args.h"
#include "shell/async_runtime.h"
#include "shell/plugins/plugins.h"
#include "updater/install.h"
#include "updater/updater.h"

namespace qv::shell::plugins {

namespace {

// One checked update: the handle's state between check, download and install.
struct Entry {
  updater::Update update;
  long long check_seq = 0;                // the number of the check that found it
  std::optional<std::string> check_id;    // the page's name for that check
  std::optional<std::string> bytes;  // set once downloaded and verified
  bool busy = false;                 // a download or install is running
  // Closed by the page, replaced by a later check or package, or consumed by install: a running
  // download of it stops and keeps nothing.
  std::atomic<bool> released{false};
};

// One check from its call to its answer. Checks are numbered when they start, so an answer that
// comes late can tell which handles are older than it.
struct Check {
  long long seq = 0;
  std::optional<std::string> id;
  std::chrono::steady_clock::time_point deadline;
  std::atomic<bool> stopped{false};  // the page gave up on it, or a newer check needed its worker
};

constexpr const char* kEnding = "the program is ending";
constexpr const char* kReleased = "the update was released";
constexpr const char* kCheckStopped = "the update check was stopped";
// Checks run on workers of their own; past this many at once, the oldest is stopped for the newest.
constexpr unsigned kCheckWorkers = 4;

class UpdaterPlugin : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterDeps deps) : deps_(std::move(deps)) {}
  ~UpdaterPlugin() override {
    quitting_.store(true);
    checks_runtime_.stop();
    transfers_.stop();
  }

  std::string name() const override { return "updater"; }

  Init init(const AppHandle& app) override {
    configure(app);
    return {};
  }

  bool handle(const std::string& command, const InvokeRequest& req, const Access&) override {
    configure(req.app);
    if (command == "check") {
      check(req);
      return true;
    }
    if (command == "stop_check") {
      stop_check(req);
      return true;
    }
    bool download = command == "download" || command == "download_and_install";
    bool install = command == "install" || command == "download_and_install";
    if (!download && !install) return false;
    const std::string key = "plugin:updater|" + command;
    long long rid = 0;
    if (Status st = arg_int(req.args, key, "rid", rid); !st) {
      req.responder.reject(st.error());
      return true;
    }
    std::shared_ptr<Entry> entry;
    {
      std::lock_guard lk(mu_);
      auto it = entries_.find(rid);
      if (it == entries_.end()) {
        req.responder.reject("no update with the id " + std::to_string(rid));
        return true;
      }
      entry = it->second;
      if (entry->busy) {
        req.responder.reject("this update is already being downloaded or installed");
        return true;
      }
      if (!download && !entry->bytes) {
        req.responder.reject("the update has not been downloaded");
        return true;
      }
      entry->busy = true;
    }
    Responder r = req.responder;
    AppHandle app = req.app;
    transfers_.spawn([this, r, app, entry, rid, download, install] {
      std::optional<std::string> error;
      if (download) error = run_download(app, rid, entry);
      if (!error && install) error = run_install(app, rid, *entry);
      {
        std::lock_guard lk(mu_);
        entry->busy = false;
      }
      if (error) r.reject(*error);
      else r.resolve(nullptr);
    });
    return true;
  }

  // "plugin:resources|close": the handle and its package go; a running download of it ends.
  bool close_resource(long long rid) override {
    std::lock_guard lk(mu_);
    auto it = entries_.find(rid);
    if (it == entries_.end()) return false;
    release_locked(it);
    return true;
  }

  // On the loop, when the main window closes or the program quits: running transfers stop at
  // their next progress call, and no installer starts from here on.
  void exiting() override { quitting_.store(true); }

  void shutdown() override {
    quitting_.store(true);
    checks_runtime_.stop();
    transfers_.stop();
  }

 private:
  // The configuration is read once, at init or at the first command, before any task runs.
  void configure(const AppHandle& app) {
    std::call_once(configured_, [&] { read_context(app.context()); });
  }

  void read_context(const ShellContext& ctx) {
    product_ = ctx.product_name;
    config_.current_version = ctx.version;
    if (deps_.platform) config_.platform = *deps_.platform;
    const Json settings = ctx.plugin_settings.value("updater", Json::object());
    if (settings.is_object()) {
      for (const auto& e : settings.value("endpoints", Json::array()))
        if (e.is_string()) config_.endpoints.push_back(e.get<std::string>());
      if (auto k = settings.find("pubkey"); k != settings.end() && k->is_string()) config_.pubkey = k->get<std::string>();
    }
    if (!deps_.http) {
      updater::CurlSettings cs;
      cs.user_agent = "quillmora-vorn-updater/" + ctx.version;
      cs.ca_file = std::string(config::updater_ca_file());
      deps_.http = [cs] { return updater::make_curl_client(cs); };
    }
    if (!deps_.installer) deps_.installer = platform::make_installer_start();
    if (!deps_.temp_dir) deps_.temp_dir = [] { return platform::temp_dir(); };
    if (!deps_.launch_args) deps_.launch_args = [] {
      auto args = platform::own_command_line();
      if (!args.empty()) args.erase(args.begin());
      return args;
    };
    if (!deps_.env) deps_.env = [](const char* name) -> std::optional<std::string> {
      const char* v = std::getenv(name);
      return v ? std::optional<std::string>(v) : std::nullopt;
    };
  }

  void release_locked(std::map<long long, std::shared_ptr<Entry>>::iterator it) {
    it->second->released.store(true);
    it->second->bytes.reset();
    entries_.erase(it);
  }

  updater::StopReason stop_reason(std::shared_ptr<Entry> entry = nullptr) const {
    return [this, entry]() -> std::optional<std::string> {
      if (quitting_.load()) return std::string(kEnding);
      if (entry && entry->released.load()) return std::string(kReleased);
      return std::nullopt;
    };
  }

  updater::StopReason check_stop_reason(std::shared_ptr<Check> c) const {
    return [this, c]() -> std::optional<std::string> {
      if (quitting_.load()) return std::string(kEnding);
      if (c->stopped.load()) return std::string(kCheckStopped);
      if (std::chrono::steady_clock::now() >= c->deadline)
        return "the update check timed out after " + std::to_string(deps_.check_limit.count()) + " ms";
      return std::nullopt;
    };
  }

  void check(const InvokeRequest& req) {
    const std::string key = "plugin:updater|check";
    std::optional<std::string> id;
    if (req.args.is_object() && req.args.contains("checkId") && !req.args.at("checkId").is_null()) {
      std::string given;
      if (Status st = arg_string(req.args, key, "checkId", given); !st) {
        req.responder.reject(st.error());
        return;
      }
      id = std::move(given);
    }
    auto c = std::make_shared<Check>();
    c->id = id;
    c->deadline = std::chrono::steady_clock::now() + deps_.check_limit;
    {
      std::lock_guard lk(mu_);
      if (id) {
        for (const auto& [seq, other] : checks_) {
          if (other->id == id) {
            req.responder.reject("an update check with the id `" + *id + "` is already running");
            return;
          }
        }
      }
      c->seq = next_check_++;
      // A page that never stops its checks cannot take every worker: the oldest still running
      // gives way (its answer would lose to this one's anyway).
      std::size_t running = 0;
      for (const auto& [seq, other] : checks_) running += !other->stopped.load();
      if (running >= kCheckWorkers) {
        for (const auto& [seq, other] : checks_) {
          if (!other->stopped.load()) {
            other->stopped.store(true);
            break;
          }
        }
      }
      checks_[c->seq] = c;
    }
    Responder r = req.responder;
    checks_runtime_.spawn([this, r, c] {
      auto http = deps_.http();
      updater::CheckResult res = updater::check_for_update(config_, *http, check_stop_reason(c));
      Json handle;
      if (res.update) {
        const updater::Release& rel = res.update->release;
        handle = {{"version", rel.version_text},
                  {"currentVersion", res.update->current_version},
                  {"date", rel.pub_date ? Json(*rel.pub_date) : Json(nullptr)},
                  {"body", rel.notes ? Json(*rel.notes) : Json(nullptr)},
                  {"rawJson", rel.raw}};
      }
      std::unique_lock lk(mu_);
      checks_.erase(c->seq);
      if (res.error) {
        lk.unlock();
        return r.reject(*res.error);
      }
      // Given up on while its answer was on the way: nothing of it is kept.
      if (c->stopped.load()) {
        lk.unlock();
        return r.reject(kCheckStopped);
      }
      // The pages act on the latest check only: once a check that started after this one has
      // answered, this answer is stale.
      const bool overtaken = c->seq < latest_answer_;
      latest_answer_ = std::max(latest_answer_, c->seq);
      if (!res.update) {
        lk.unlock();
        return r.resolve(nullptr);
      }
      const long long rid = next_rid_++;
      handle["rid"] = rid;
      // A stale handle comes back closed; a current one replaces the handles of older checks, but
      // never one being downloaded or installed.
      if (!overtaken) {
        for (auto it = entries_.begin(); it != entries_.end();) {
          if (it->second->check_seq < c->seq && !it->second->busy) release_locked(it++);
          else ++it;
        }
        auto entry = std::make_shared<Entry>();
        entry->update = std::move(*res.update);
        entry->check_seq = c->seq;
        entry->check_id = c->id;
        entries_[rid] = std::move(entry);
      }
      lk.unlock();
      r.resolve(handle);
    });
  }

  // "plugin:updater|stop_check": the page gave up on a check; it ends, and a handle it already
  // made goes too, unless the page has started downloading it.
  void stop_check(const InvokeRequest& req) {
    std::string id;
    if (Status st = arg_string(req.args, "plugin:updater|stop_check", "checkId", id); !st) {
      req.responder.reject(st.error());
      return;
    }
    {
      std::lock_guard lk(mu_);
      for (const auto& [seq, c] : checks_)
        if (c->id == id) c->stopped.store(true);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second->check_id == id && !it->second->busy) release_locked(it++);
        else ++it;
      }
    }
    req.responder.resolve(nullptr);
  }

  std::optional<std::string> run_download(const AppHandle& app, long long rid, const std::shared_ptr<Entry>& entry) {
    auto progress = [app, rid](const char* event, Json extra) {
      extra["rid"] = rid;
      extra["event"] = event;
      app.emit("updater-progress", extra);
    };
    updater::DownloadEvents events;
    events.started = [&](std::optional<std::uint64_t> len) {
      progress("Started", {{"contentLength", len ? Json(*len) : Json(nullptr)}});
    };
    events.progress = [&](std::size_t n) { progress("Progress", {{"chunkLength", n}}); };
    events.finished = [&] { progress("Finished", Json::object()); };
    auto http = deps_.http();
    updater::DownloadResult res =
        updater::download_update(entry->update, config_.pubkey, *http, events, stop_reason(entry));
    if (res.error) return res.error;
    std::lock_guard lk(mu_);
    if (quitting_.load()) return std::string(kEnding);
    if (entry->released.load()) return std::string(kReleased);
    // At most one package is held, the latest check's: a newer one's stays and this one goes;
    // older ones go. Handles without a package, and downloads still running, stay.
    for (const auto& [id, other] : entries_) {
      if (id != rid && other->bytes && other->check_seq > entry->check_seq) {
        if (auto it = entries_.find(rid); it != entries_.end()) release_locked(it);
        return std::string(kReleased);
      }
    }
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->first != rid && it->second->bytes) release_locked(it++);
      else ++it;
    }
    entry->bytes = std::move(res.bytes);
    return std::nullopt;
  }

  // Install consumes the handle, whether the installer starts or not: a retry checks afresh.
  std::optional<std::string> run_install(const AppHandle& app, long long rid, Entry& entry) {
    std::string bytes;
    {
      std::lock_guard lk(mu_);
      if (entry.released.load() || !entry.bytes) return std::string(kReleased);
      bytes = std::move(*entry.bytes);
      if (auto it = entries_.find(rid); it != entries_.end()) release_locked(it);
    }
    if (quitting_.load()) return std::string(kEnding);
    updater::InstallInputs in;
    in.temp = deps_.temp_dir();
    in.product = product_;
    in.version = entry.update.release.version_text;
    in.launch_args = deps_.launch_args();
    in.systemroot = deps_.env("SYSTEMROOT");
    in.stop = stop_reason();  // a quit stops the unpack, and its folder goes
    auto prepared = updater::prepare_install(bytes, in);
    std::string().swap(bytes);
    if (auto* err = std::get_if<std::string>(&prepared)) return *err;
    const auto& cmd = std::get<updater::InstallerCommand>(prepared);
    // The player may have quit while the package was unpacked.
    if (quitting_.load()) return std::string(kEnding);
    // An installer that did not start is the install's failure: ending here would leave the old
    // version to download and end again at every start.
    if (auto err = deps_.installer->open(cmd.program, cmd.parameters())) {
      platform::log_error_line("[updater] the installer did not start: " + *err);
      return "the installer did not start: " + *err;
    }
    platform::flush_log(std::chrono::milliseconds(500));
    app.exit(0);
    return std::nullopt;
  }

  UpdaterDeps deps_;
  updater::UpdaterConfig config_;
  std::string product_;
  std::once_flag configured_;
  std::mutex mu_;
  std::map<long long, std::shared_ptr<Entry>> entries_;
  std::map<long long, std::shared_ptr<Check>> checks_;  // running, by their number
  long long next_rid_ = 1;
  long long next_check_ = 1;
  long long latest_answer_ = 0;  // the number of the latest-started check that has answered
  std::atomic<bool> quitting_{false};
  // Checks and transfers run on workers of their own, never on the runtime's that the commands
  // need, and a slow check never holds a worker a download needs. Last members: they are stopped
  // (joined) before the state their tasks touch goes.
  AsyncRuntime checks_runtime_{kCheckWorkers};
  AsyncRuntime transfers_{2};
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin(UpdaterDeps deps) { return std::make_unique<UpdaterPlugin>(std::move(deps)); }

}  // namespace qv::shell::plugins
