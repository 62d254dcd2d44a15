/*
 * Builds the JavaScript that every page runs first: one function wrapping the web channel's own
 * script, then the host object. invoke gives each call a numbered id, stores its promise callbacks
 * in `pending`, and sends the id with the document's random name. The `answered` handler settles
 * the matching promise only when the name is this document's. Events go to every registered
 * handler. The guard on window.__VORN_HOST__ makes a second run of the script do nothing.
 */
#include "shell/bridge_script.h"

#include <nlohmann/json.hpp>

namespace qv::shell {

std::string bridge_bootstrap_script(std::string_view qwebchannel_js, std::string_view label) {
  // Dumping the label as a JSON string escapes any quote or backslash, so it stays a single string
  // expression in the script.
  std::string label_literal = nlohmann::json(std::string(label)).dump();
  std::string s;
  s.reserve(qwebchannel_js.size() + 3000);
  s += "(function () {\n\"use strict\";\nif (window.__VORN_HOST__) return;\nvar module = undefined;\n";
  // The channel's script declares QWebChannel; inside this function it stays local.
  s += qwebchannel_js;
  // The leading semicolon ends the channel script's last statement in case it lacks one.
  s += R"JS(
;var LABEL = )JS";
  s += label_literal;
  // The name is 16 random bytes, each written as two hex digits. Byte 5 gives 261, which is "105"
  // in hex and becomes "05" after slice(1), so the name is 32 characters. Without a transport the
  // bridge promise rejects, and each invoke then rejects through the second argument of then.
  // Arguments left undefined are sent as {}. A value that JSON.stringify turns into undefined,
  // such as a function, is sent as "null".
  s += R"JS(;
// This document's name, for the host's answers: a random one, made before any page script runs.
var DOCUMENT = (function () {
  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  var text = "";
  for (var i = 0; i < bytes.length; i++) text += (bytes[i] + 256).toString(16).slice(1);
  return text;
})();
var nextId = 1;
var pending = new Map();
var handlers = [];
var transport = window.qt && window.qt.webChannelTransport;
var bridge = new Promise(function (resolve, reject) {
  if (!transport) { reject("host bridge unavailable"); return; }
  new QWebChannel(transport, function (channel) {
    var b = channel.objects.)JS";
  // Inserted as a bare property name, so it must be a valid identifier.
  s += kBridgeObjectName;
  s += R"JS(;
    b.answered.connect(function (document, id, ok, json) {
      // An answer to a call of another document (one that went, or came after) is none of ours.
      if (document !== DOCUMENT) return;
      var p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      var value;
      try { value = JSON.parse(json); } catch (e) { value = json; }
      if (ok) p.resolve(value); else p.reject(value);
    });
    b.event.connect(function (name, json) {
      var payload = null;
      try { payload = JSON.parse(json); } catch (e) { payload = null; }
      handlers.slice().forEach(function (h) {
        try { h(name, payload); } catch (e) { console.error(e); }
      });
    });
    // Tells the host this document is listening, now and whenever it asks again.
    b.helloAsked.connect(function () { b.hello(DOCUMENT); });
    b.hello(DOCUMENT);
    resolve(b);
  });
});
bridge.catch(function () {});
var host = Object.freeze({
  label: LABEL,
  invoke: function (cmd, args) {
    return new Promise(function (resolve, reject) {
      if (typeof cmd !== "string") { reject("command name must be a string"); return; }
      var text;
      try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { reject(String(e)); return; }
      if (text === undefined) text = "null";
      bridge.then(function (b) {
        var id = nextId++;
        pending.set(id, { resolve: resolve, reject: reject });
        b.invoke(DOCUMENT, id, cmd, text);
      }, reject);
    });
  },
  onEvent: function (handler) {
    if (typeof handler === "function") handlers.push(handler);
  }
});
Object.defineProperty(window, "__VORN_HOST__", { value: host, writable: false, configurable: false, enumerable: false });
})();
)JS";
  return s;
}

}  // namespace qv::shell
