/*
 * Supplies the two JavaScript halves of the bridge between a page and native code. The page half
 * turns API calls into text and dispatches them as request events on the document; the bridge half
 * puts the document's identity and origin in front and posts them to the native message handler.
 * Replies travel back through the bridge half, which checks the address and raises a deliver event
 * that the page half unpacks. The halves share only the document and two event names, so those
 * names and the line layout must change on both sides, and the layout in decode_bridge_message as
 * well.
 */
#include "shell/bridge_scripts.hpp"

#include <string>

#include <fmt/format.h>

#include "shell/bridge_message.hpp"

namespace quillon {

// The script gives each document a fresh identity: 16 random bytes, each written as two lower-case
// hex digits (7 becomes "07", 200 becomes "c8"), which makes the 32 characters the decoder
// demands. It posts the hello at once, so native code has the identity before the page's first
// request arrives. Without the native handler it returns early and defines no deliver functions. A
// batch comes either as an array, with the identity first and the items second, or as JSON text
// with the identity passed separately; one addressed to another document is ignored.
std::string_view bridge_world_script() {
  // Formatted once, on first use, and kept for the life of the program. Because fmt reads this
  // text, a literal brace in the JavaScript must be doubled, and the two single {} pairs take the
  // header limit and then the argument limit, 1048576 and 33554432. The raw string leaves \n as
  // two characters for JavaScript to interpret. The first LF in a request ends its header, which
  // works because JSON.stringify escapes line breaks inside strings; a request without an LF is
  // all header.
  static const std::string script = fmt::format(R"JS((() => {{
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.quillon;
  if (!handler) return;
  const MAX_HEADER = {};
  const MAX_ARGUMENTS = {};
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  let identity = '';
  for (const byte of bytes) identity += (byte < 16 ? '0' : '') + byte.toString(16);
  const prefix = identity + '\n' + location.origin + '\n';
  handler.postMessage(prefix + '{{"kind":"hello"}}');

  // Requests: a header line, then the arguments' JSON text. Only text
  // crosses from the page's world; arguments over the limit are replaced by
  // a marker, so the call is refused without the text leaving this page.
  document.addEventListener('__quillon_request__', (event) => {{
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const cut = detail.indexOf('\n');
    if ((cut < 0 ? detail.length : cut) > MAX_HEADER) return;
    if (cut >= 0 && detail.length - cut - 1 > MAX_ARGUMENTS) {{
      handler.postMessage(prefix + detail.slice(0, cut) + '\n!');
    }} else {{
      handler.postMessage(prefix + detail);
    }}
  }});

  // Native code addresses every batch to a document; this document's page
  // sees only its own. The batch crosses to the page's world as the detail
  // of an event, which the engine copies into that world.
  const deliverTo = document;
  globalThis.__quillonDeliver = (addressed) => {{
    if (!Array.isArray(addressed) || addressed[0] !== identity) return;
    deliverTo.dispatchEvent(new CustomEvent('__quillon_deliver__', {{ detail: addressed[1] }}));
  }};
  globalThis.__quillonDeliverText = (to, text) => {{
    if (to !== identity || typeof text !== 'string') return;
    deliverTo.dispatchEvent(new CustomEvent('__quillon_deliver__', {{ detail: text }}));
  }};
}})();
)JS",
                                                kMaxBridgeHeaderBytes, kMaxBridgeArgumentBytes);
  // The view points into the static string, so it stays valid after the call.
  return script;
}

// The script installs window.__QUILLON__ once; a second run finds it and returns. Calls and
// channels are numbered from 1, which suits the decoder's demand for unsigned numbers. An entry
// goes into its map before the request is posted, so a reply finds it however early it comes; if
// posting throws, for example on a cyclic argument, the entry is removed and the promise rejected.
// A channel passed as an argument is serialised by toJSON as the prefix and its id, such as
// "__QUILLON_CHANNEL__:3", and closing it twice posts one message.
std::string_view page_api_script() {
  // No formatting is applied here, so braces stay single, unlike in bridge_world_script. In
  // deliver, the batch [0, 3, "a", 1, 7, true, 42] hands "a" to channel 3, moves to index 3, then
  // resolves call 7 with 42 and ends at 7. The index moves on before page code runs, so an
  // exception, rethrown from a timer, cannot stall the loop or repeat an item. An unknown kind
  // stops the batch because its length is not known. Handlers run over a copy of their set, so
  // they may unsubscribe while it is being walked.
  return R"JS((() => {
  'use strict';
  if (window.__QUILLON__) return;
  const CHANNEL_PREFIX = '__QUILLON_CHANNEL__:';
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const addEventListener = EventTarget.prototype.addEventListener;
  const doc = document;
  const Custom = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const pending = new Map();
  const channels = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextChannel = 1;

  function post(header, args) {
    const text = args === undefined ? stringify(header) : stringify(header) + '\n' + stringify(args);
    dispatchEvent.call(doc, new Custom('__quillon_request__', { detail: text }));
  }

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      try {
        post({ kind: 'invoke', id, command: String(command) }, args === undefined ? {} : args);
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  }

  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = typeof onmessage === 'function' ? onmessage : () => {};
      channels.set(this.id, this);
      post({ kind: 'open', channel: this.id });
    }
    close() {
      if (!channels.delete(this.id)) return;
      post({ kind: 'close', channel: this.id });
    }
    toJSON() { return CHANNEL_PREFIX + this.id; }
  }

  function listen(event, handler) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => handler({ event: name, payload });
    listeners.get(name).add(entry);
    return Promise.resolve(() => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    });
  }

  // A batch is a flat list of items: 0, channel, message | 1, call, ok,
  // value | 2, event, payload.
  function deliver(batch) {
    for (let i = 0; i < batch.length;) {
      const kind = batch[i];
      try {
        if (kind === 0) {
          const channel = channels.get(batch[i + 1]);
          i += 3;
          if (channel) channel.onmessage(batch[i - 1]);
        } else if (kind === 1) {
          const call = pending.get(batch[i + 1]);
          const ok = batch[i + 2];
          const value = batch[i + 3];
          i += 4;
          if (!call) continue;
          pending.delete(batch[i - 3]);
          if (ok) call.resolve(value); else call.reject(value);
        } else if (kind === 2) {
          const set = listeners.get(batch[i + 1]);
          const payload = batch[i + 2];
          i += 3;
          if (set) for (const entry of Array.from(set)) entry(payload);
        } else {
          return;
        }
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  }

  addEventListener.call(doc, '__quillon_deliver__', (event) => {
    let batch = event.detail;
    if (typeof batch === 'string') {
      try {
        batch = parse(batch);
      } catch {
        return;
      }
    }
    if (Array.isArray(batch)) deliver(batch);
  });

  function unlisten(event) {
    listeners.delete(String(event));
  }
  function once(event, handler) {
    let stop = null;
    let fired = false;
    const ready = listen(event, (received) => {
      if (fired) return;
      fired = true;
      if (stop) stop();
      handler(received);
    });
    ready.then((unlistenFn) => {
      stop = unlistenFn;
      if (fired) stop();
    });
    return ready;
  }
  // The shell's facilities that the page may use travel as calls too, each
  // under its own name, checked like every command.
  const query = (name) => () => invoke(name);
  const stateFlag = (flag) => () => invoke('plugin:window|state').then((state) => state[flag]);
  const app = Object.freeze({
    getVersion: query('plugin:app|version'),
    getName: query('plugin:app|name'),
    getIdentifier: query('plugin:app|identifier'),
    getShellVersion: query('plugin:app|shell_version'),
    supportsMultipleWindows: query('plugin:app|supports_multiple_windows'),
    registerListener: (event) => invoke('plugin:app|register_listener', { event: String(event) }),
    removeListener: (id) => invoke('plugin:app|remove_listener', { id }),
  });
  const deepLink = Object.freeze({ getCurrent: query('plugin:deep-link|get_current') });
  const event = Object.freeze({
    emit: (name, payload) => invoke('plugin:event|emit', { event: String(name), payload }),
    emitTo: (target, name, payload) =>
      invoke('plugin:event|emit_to', { target: String(target), event: String(name), payload }),
    listen,
    once,
    unlisten,
  });
  const opener = Object.freeze({
    openUrl: (url) => invoke('plugin:opener|open_url', { url: String(url) }),
    revealItemInDir: (path) => invoke('plugin:opener|reveal_item_in_dir', { path: String(path) }),
  });
  const os = Object.freeze({
    exeExtension: query('plugin:os|exe_extension'),
    family: query('plugin:os|family'),
    locale: query('plugin:os|locale'),
    type: query('plugin:os|os_type'),
    platform: query('plugin:os|platform'),
    arch: query('plugin:os|arch'),
    version: query('plugin:os|version'),
  });
  const path = Object.freeze({
    appDataDir: query('plugin:path|app_data_dir'),
    tempDir: query('plugin:path|temp_dir'),
  });
  const process = Object.freeze({
    exit: (code) => invoke('plugin:process|exit', { code: code === undefined ? 0 : code }),
    relaunch: query('plugin:process|restart'),
  });
  const options = (value) => (value && typeof value === 'object' ? value : {});
  const dialog = Object.freeze({
    message: (text, settings) => {
      const { title, kind, buttons } = typeof settings === 'string' ? { title: settings } : options(settings);
      return invoke('plugin:dialog|message', { message: String(text), title, kind, buttons });
    },
    open: (settings) => invoke('plugin:dialog|open', { multiple: options(settings).multiple === true }),
    save: (settings) => invoke('plugin:dialog|save', { defaultPath: options(settings).defaultPath }),
  });
  const updater = Object.freeze({
    check: query('plugin:updater|check'),
    download: query('plugin:updater|download'),
    downloadAndInstall: query('plugin:updater|download_and_install'),
    install: query('plugin:updater|install'),
  });
  const shell = Object.freeze({
    open: (url) => invoke('plugin:shell|open', { path: String(url) }),
  });
  const webview = Object.freeze({
    list: query('plugin:webview|list'),
    position: query('plugin:webview|position'),
    size: query('plugin:webview|size'),
    toggleDevtools: query('plugin:webview|toggle_devtools'),
  });
  const windowFacility = Object.freeze({
    title: query('plugin:window|title'),
    position: query('plugin:window|position'),
    innerSize: query('plugin:window|inner_size'),
    outerSize: query('plugin:window|outer_size'),
    state: query('plugin:window|state'),
    isMaximized: stateFlag('maximized'),
    isMinimized: stateFlag('minimized'),
    isFullscreen: stateFlag('fullscreen'),
    isFocused: stateFlag('focused'),
    isVisible: stateFlag('visible'),
    isDecorated: stateFlag('decorated'),
    isResizable: stateFlag('resizable'),
    scaleFactor: query('plugin:window|scale_factor'),
    theme: query('plugin:window|theme'),
    currentMonitor: query('plugin:window|current_monitor'),
    primaryMonitor: query('plugin:window|primary_monitor'),
    availableMonitors: query('plugin:window|available_monitors'),
    toggleMaximize: query('plugin:window|toggle_maximize'),
  });
  const api = Object.freeze({
    invoke, Channel, listen, app, deepLink, dialog, event, opener, os, path, process, shell, updater,
    webview, window: windowFacility,
  });
  Object.defineProperty(window, '__QUILLON__', { value: api, enumerable: false });
})();
)JS";
}

}  // namespace quillon
