#include "shell/bridge_scripts.hpp"

namespace quillon {

std::string_view bridge_world_script() {
  return R"JS((() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.quillon;
  if (!handler) return;
  // Only string details cross from the page's world; anything else is ignored.
  document.addEventListener('__quillon_request__', (event) => {
    if (typeof event.detail === 'string') handler.postMessage(event.detail);
  });
})();
)JS";
}

std::string_view page_api_script() {
  return R"JS((() => {
  'use strict';
  if (window.__QUILLON__) return;
  const CHANNEL_PREFIX = '__QUILLON_CHANNEL__:';
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const doc = document;
  const Custom = CustomEvent;
  const stringify = JSON.stringify;
  const pending = new Map();
  const channels = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextChannel = 1;

  // JSON.stringify writes a lone surrogate as a \udXXX escape, which is not
  // Unicode: the native JSON parser refuses the whole request and the call
  // would never be answered. As everywhere else a page's text reaches the
  // platform, a lone surrogate becomes U+FFFD. An escape preceded by an odd
  // run of backslashes is a real one; an even run is escaped backslashes.
  const LONE_SURROGATE = /(\\+)u(d[89a-f][0-9a-f]{2})/g;
  const replace = String.prototype.replace;
  function wellFormed(json) {
    return replace.call(json, LONE_SURROGATE, (match, slashes) =>
        slashes.length % 2 === 1 ? slashes.slice(1) + '\\ufffd' : match);
  }

  function post(request) {
    dispatchEvent.call(doc, new Custom('__quillon_request__', { detail: wellFormed(stringify(request)) }));
  }

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      try {
        post({ kind: 'invoke', id, command: String(command), args: args === undefined ? {} : args });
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

  // Items: [0, channel, message] | [1, call, ok, value] | [2, event, payload].
  function deliver(batch) {
    for (const item of batch) {
      try {
        if (item[0] === 0) {
          const channel = channels.get(item[1]);
          if (channel) channel.onmessage(item[2]);
        } else if (item[0] === 1) {
          const call = pending.get(item[1]);
          if (!call) continue;
          pending.delete(item[1]);
          if (item[2]) call.resolve(item[3]); else call.reject(item[3]);
        } else if (item[0] === 2) {
          const set = listeners.get(item[1]);
          if (set) for (const entry of Array.from(set)) entry(item[2]);
        }
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  }

  const api = Object.freeze({ invoke, Channel, listen });
  Object.defineProperty(window, '__QUILLON__', { value: api, enumerable: false });
  Object.defineProperty(window, '__QUILLON_DELIVER__', { value: deliver, enumerable: false });
})();
)JS";
}

}  // namespace quillon
