'use strict';

// Runs the start page's inline script against a minimal stand-in for the
// browser: the elements it looks up, a scripted fetch, a switchable online
// flag, recorded navigations and a manual clock. The page's behaviour is all
// in that script, so this exercises every path without a browser.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const START_PAGE = path.join(__dirname, '..', '..', 'src', 'index.html');
const TEST_ORIGIN = 'https://quillon.test';

function readStartPage() {
  return fs.readFileSync(START_PAGE, 'utf8');
}

// Reads id, hidden attribute and text of the elements the script uses.
function elementsFromHtml(html) {
  const elements = {};
  for (const id of ['loading', 'status', 'error', 'error-message', 'retry']) {
    const match = new RegExp(`<(\\w+)[^>]*\\bid="${id}"([^>]*)>([^<]*)`).exec(html);
    if (match === null) throw new Error(`start page has no element #${id}`);
    const listeners = {};
    elements[id] = {
      id,
      hidden: /\bhidden\b/.test(match[0].replace(/id="[^"]*"/, '')),
      textContent: match[3].trim(),
      addEventListener: (type, fn) => (listeners[type] ||= []).push(fn),
      dispatch: (type) => (listeners[type] || []).forEach((fn) => fn({ type })),
    };
  }
  return elements;
}

class ManualClock {
  constructor() {
    this.now = 0;
    this.timers = new Map();
    this.nextId = 1;
  }

  setTimeout(fn, delay = 0) {
    const id = this.nextId++;
    this.timers.set(id, { at: this.now + delay, fn });
    return id;
  }

  clearTimeout(id) {
    this.timers.delete(id);
  }

  // Moves time forward, firing due timers in order and letting promise
  // callbacks run after each one.
  async advance(ms) {
    const target = this.now + ms;
    await settle();
    for (;;) {
      const due = [...this.timers.entries()].filter(([, t]) => t.at <= target).sort((a, b) => a[1].at - b[1].at)[0];
      if (due === undefined) break;
      const [id, timer] = due;
      this.timers.delete(id);
      this.now = timer.at;
      timer.fn();
      await settle();
    }
    this.now = target;
  }
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

function loadStartPage({ online = true } = {}) {
  const html = readStartPage();
  const script = /<script>([\s\S]*?)<\/script>/.exec(html)[1].replace('@QUILLON_PRODUCTION_ORIGIN@', TEST_ORIGIN);
  const elements = elementsFromHtml(html);
  const clock = new ManualClock();
  const probes = [];
  const navigations = [];
  const windowListeners = {};

  const page = {
    elements,
    clock,
    probes,
    navigations,
    navigator: { onLine: online },
    fire: (type) => (windowListeners[type] || []).forEach((fn) => fn({ type })),
    visibleState: () => {
      if (!elements.loading.hidden && elements.error.hidden) return `loading: ${elements.status.textContent}`;
      if (elements.loading.hidden && !elements.error.hidden) return `error: ${elements['error-message'].textContent}`;
      return 'inconsistent';
    },
  };

  // Each probe stays pending until the test settles it or its signal aborts.
  function fetch(url, options) {
    return new Promise((resolve, reject) => {
      const probe = { url, options, settled: false, aborted: false };
      probe.succeed = () => { probe.settled = true; resolve({ status: 0, type: 'opaque' }); };
      probe.failNetwork = () => { probe.settled = true; reject(new TypeError('Load failed')); };
      options.signal.addEventListener('abort', () => {
        probe.aborted = true;
        probe.settled = true;
        reject(new DOMException('aborted', 'AbortError'));
      });
      probes.push(probe);
    });
  }

  const window = {
    addEventListener: (type, fn) => (windowListeners[type] ||= []).push(fn),
    location: {
      set href(url) { navigations.push(url); },
    },
  };
  vm.runInNewContext(script, {
    window,
    document: { getElementById: (id) => elements[id] || null },
    navigator: page.navigator,
    fetch,
    AbortController,
    setTimeout: (fn, ms) => clock.setTimeout(fn, ms),
    clearTimeout: (id) => clock.clearTimeout(id),
  });
  return page;
}

module.exports = { loadStartPage, readStartPage, TEST_ORIGIN };
