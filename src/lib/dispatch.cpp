#include <atomic>

#include "hardware_id/hardware_id.h"
#include "lib/lib.h"
#include "overlay/overlay.h"
#include "ptt/ptt.h"
#include "settings/settings.h"
#include "shell/args.h"

namespace qv::lib {

namespace {

void answer_text_or_error(const shell::Responder& responder, const std::optional<std::string>& error) {
  if (error) responder.reject(*error);
  else responder.resolve(nullptr);
}

}  // namespace

bool dispatch_command(const shell::InvokeRequest& req) {
  const std::string& name = req.cmd;
  const auto& args = req.args;
  // By length first, then the bytes: case and every character count.
  switch (name.size()) {
    case 8:
      if (name == "open_url") {
        std::string url;
        if (shell::Status st = shell::arg_string(args, name, "url", url); !st) {
          req.responder.reject(st.error());
          return true;
        }
        // The handler's exit status is waited for; that wait stays off the event loop. The task
        // takes what it reads, never the page's whole arguments.
        shell::Responder responder = req.responder;
        req.app.spawn([responder, url] { answer_text_or_error(responder, settings::open_url(url)); });
        return true;
      }
      return false;
    case 15:
      if (name == "get_hardware_id") {
        auto id = hardware_id::get_hardware_id();
        if (id) req.responder.resolve(*id);
        else req.responder.reject(std::string(hardware_id::kHardwareIdError));
        return true;
      }
      return false;
    case 17:
      if (name == "stop_ptt_listener") {
        req.responder.resolve(ptt::stop_ptt_listener());
        return true;
      }
      if (name == "show_mute_overlay") {
        bool muted = false;
        if (shell::Status st = shell::arg_bool(args, name, "muted", muted); !st) {
          req.responder.reject(st.error());
          return true;
        }
        shell::Responder responder = req.responder;
        shell::AppHandle app = req.app;
        // In order on a worker of its own: the badge shows the latest call's state and never
        // waits behind a slow URL handler or a download.
        req.app.spawn_in_order([responder, app, muted] {
          shell::Status st = overlay::show_mute_overlay(app, muted);
          if (st) responder.resolve(nullptr);
          else responder.reject(st.error());
        });
        return true;
      }
      return false;
    case 18:
      if (name == "start_ptt_listener") {
        std::string key;
        if (shell::Status st = shell::arg_string(args, name, "key", key); !st) {
          req.responder.reject(st.error());
          return true;
        }
        ptt::CommandResult r = ptt::start_ptt_listener(key);
        if (r.ok) req.responder.resolve(r.text);
        else req.responder.reject(r.text);
        return true;
      }
      return false;
    case 20:
      if (name == "set_minimize_to_tray") {
        bool enabled = false;
        if (shell::Status st = shell::arg_bool(args, name, "enabled", enabled); !st) {
          req.responder.reject(st.error());
          return true;
        }
        req.responder.resolve(settings::set_minimize_to_tray(enabled));
        return true;
      }
      if (name == "get_minimize_to_tray") {
        req.responder.resolve(settings::MINIMIZE_TO_TRAY.load(std::memory_order_seq_cst));
        return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace qv::lib
