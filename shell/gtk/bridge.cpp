/*
 * Produces the JavaScript that joins a page to the shell, in both directions. The injected script
 * sends page calls as JSON text through a script message handler and turns each reply into a
 * settled promise. Events come back as a small generated script that calls the dispatcher the
 * injected one installed, which walks the page's own map of listeners. The page picks the listener
 * ids and stores a listener before it tells the shell, so an event that arrives during
 * registration still finds it.
 */
#include "shell/gtk/bridge.h"

#include "shell/gtk/page_uri.h"

namespace tervo::shell::gtk {

namespace {

// Calls travel as JSON text {"cmd", "args"}; each answer comes back as JSON
// text {"ok", "value"}: resolved with the value, or rejected with it (the
// core's error record, or the shell's refusal text).
constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  if (window.__SHELL_INTERNALS__ || location.protocol !== "@SCHEME@:") return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers["@HANDLER@"];
  if (!channel) return;

  function invoke(cmd, args) {
    var text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return channel.postMessage(text).then(function (reply) {
      var answer = JSON.parse(reply);
      if (answer.ok) return answer.value;
      throw answer.value;
    });
  }

  var listeners = new Map();
  var nextId = 1;

  function unlisten(event, id) {
    if (!listeners.delete(id)) return Promise.resolve();
    return invoke("plugin:event|unlisten", { event: event, id: id }).catch(function () {});
  }

  function listen(event, handler) {
    var id = nextId++;
    listeners.set(id, { event: String(event), handler: handler });
    return invoke("plugin:event|listen", { event: String(event), id: id }).then(function () {
      return function () { return unlisten(String(event), id); };
    }, function (error) {
      listeners.delete(id);
      throw error;
    });
  }

  function dispatch(event, payload) {
    listeners.forEach(function (entry, id) {
      if (entry.event !== event) return;
      try {
        entry.handler({ event: event, id: id, payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    });
  }

  // A press on an element marked data-shell-drag-region that the page left
  // alone moves the window.
  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0 || e.detail !== 1) return;
    var target = e.target;
    if (!(target instanceof Element) || !target.hasAttribute("data-shell-drag-region")) return;
    if (target.getAttribute("data-shell-drag-region") === "false") return;
    e.preventDefault();
    invoke("plugin:window|start_dragging", {}).catch(function () {});
  });

  var freeze = Object.freeze;
  Object.defineProperty(window, "__SHELL_INTERNALS__", {
    value: freeze({ dispatch: dispatch }), writable: false, configurable: false
  });
  Object.defineProperty(window, "__SHELL__", {
    value: freeze({
      core: freeze({ invoke: invoke }),
      event: freeze({
        listen: listen,
        emit: function (event, payload) {
          return invoke("plugin:event|emit", { event: String(event), payload: payload === undefined ? null : payload });
        },
        emitTo: function (target, event, payload) {
          return invoke("plugin:event|emit_to",
                        { target: String(target), event: String(event), payload: payload === undefined ? null : payload });
        }
      }),
      window: freeze({
        startDragging: function () { return invoke("plugin:window|start_dragging", {}); }
      })
    }),
    writable: false, configurable: false
  });
})();
)JS";

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// expanded again: "a" to "aa" in "ba" gives "baa" and stops. The pattern must not be empty, since
// an empty one matches at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// Both values land inside double-quoted JavaScript strings without escaping, so they must hold no
// quote or backslash. The script adds the colon after the scheme itself.
std::string bridge_script() {
  std::string script(kScript);
  replace_all(script, "@SCHEME@", kPageScheme);
  replace_all(script, "@HANDLER@", kIpcHandler);
  return script;
}

// Both texts are pasted in as JavaScript expressions, so each must be complete JSON, the event
// name with its quotes: "ready" and {"n":1} end as dispatch("ready", {"n":1}). Where the bridge
// did not install itself, the leading test makes the script do nothing and the event is dropped.
std::string dispatch_script(std::string_view event_json, std::string_view payload_json) {
  std::string script = "window.__SHELL_INTERNALS__ && window.__SHELL_INTERNALS__.dispatch(";
  script += event_json;
  script += ", ";
  script += payload_json;
  script += ");";
  return script;
}

}  // namespace tervo::shell::gtk
