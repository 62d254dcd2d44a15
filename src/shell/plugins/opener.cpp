#include "platform/url_opener.h"
#include "shell/args.h"
#include "shell/plugins/plugins.h"

namespace qv::shell::plugins {

std::string link_takeover_script() {
  // Runs last in the bubbling phase, so a click the page handled (preventDefault) is left alone.
  return R"JS(
(function () {
  if (window.__VORN_LINKS__) return;
  window.__VORN_LINKS__ = true;
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    var t = e.target;
    var a = t && t.closest ? t.closest("a") : null;
    if (!a || !a.href) return;
    var target = (a.getAttribute("target") || "").toLowerCase();
    if (!(target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href, document.baseURI); } catch (err) { return; }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    var host = window.__VORN_HOST__;
    if (host) host.invoke("plugin:opener|open_url", { url: url.href }).catch(function (err) { console.error(err); });
  }, false);
})();
)JS";
}

namespace {

class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(platform::UrlOpener& opener) : opener_(opener) {}
  std::string name() const override { return "opener"; }
  std::vector<std::string> page_scripts() const override { return {link_takeover_script()}; }
  bool handle(const std::string& command, const InvokeRequest& req, const Access& access) override {
    if (command == "open_url") {
      std::string url;
      if (Status st = arg_string(req.args, "plugin:opener|open_url", "url", url); !st) {
        req.responder.reject(st.error());
        return true;
      }
      Status allowed = access.check_url ? access.check_url(url) : Status::fail("forbidden url: " + url);
      if (!allowed) {
        req.responder.reject(allowed.error());
        return true;
      }
      // The opener waits for the handler's status: off the event loop. The task takes what it
      // reads, never the page's whole arguments.
      platform::UrlOpener* opener = &opener_;
      Responder responder = req.responder;
      req.app.spawn([opener, responder, url] {
        if (auto err = opener->open(url)) responder.reject(*err);
        else responder.resolve(nullptr);
      });
      return true;
    }
    if (command == "reveal_item_in_dir") {
      req.responder.reject("reveal_item_in_dir is not available on this platform");
      return true;
    }
    return false;
  }

  // A handler that takes its time must not hold the exit.
  void exiting() override { opener_.stop_waiting(); }

 private:
  platform::UrlOpener& opener_;
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin(platform::UrlOpener& opener) {
  return std::make_unique<OpenerPlugin>(opener);
}

}  // namespace qv::shell::plugins
