'use strict';
// Which pages get the bridge: only the top frame of an allowed origin. Frames,
// child windows and other origins get nothing, not even window.webkit, and
// a navigation to another origin takes the bridge away.

const assert = require('node:assert/strict');
const { test } = require('node:test');

const { scenario } = require('./support/scenario');

const TEST_TIMEOUT_MS = 90_000;
const NO_BRIDGE = { bridge: 'undefined', deliver: 'undefined', webkit: 'undefined' };

function pick(report, keys) {
  return Object.fromEntries(keys.map((key) => [key, report[key]]));
}

test('a localhost page has the bridge; its frames and child windows do not', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async ({ server, launch }) => {
    const url = server.url('probe.html', {
      query: {
        name: 'top',
        invoke: 1,
        popup: server.url('probe.html', { query: { name: 'popup' } }),
        frame: [
          server.url('probe.html', { host: '127.0.0.1', query: { name: 'cross-origin-frame' } }),
          server.url('probe.html', { query: { name: 'same-origin-frame' } }),
        ],
      },
    });
    await launch({ url });

    const top = await server.waitFor('top');
    assert.deepEqual(pick(top, ['topFrame', 'bridge', 'deliver', 'webkit', 'devAuthPort', 'popupOpened']), {
      topFrame: true,
      bridge: 'object',
      deliver: 'undefined',
      // The native handler lives in an isolated world, never in the page's.
      webkit: 'undefined',
      devAuthPort: 0,
      popupOpened: false,
    });

    const crossOrigin = await server.waitFor('cross-origin-frame');
    assert.equal(crossOrigin.host, `127.0.0.1:${server.port}`);
    assert.deepEqual(pick(crossOrigin, ['topFrame', ...Object.keys(NO_BRIDGE)]), { topFrame: false, ...NO_BRIDGE });

    // Even a frame of the same origin is not given its own bridge.
    const sameOrigin = await server.waitFor('same-origin-frame');
    assert.deepEqual(pick(sameOrigin, ['topFrame', ...Object.keys(NO_BRIDGE)]), { topFrame: false, ...NO_BRIDGE });

    assert.deepEqual(server.named('popup'), [], 'no child window was opened');
  }),
);

test('a top-level page on a disallowed origin gets no bridge', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async ({ server, launch }) => {
    const app = await launch({ url: server.url('probe.html', { host: '127.0.0.1', query: { name: 'foreign' } }) });
    const foreign = await server.waitFor('foreign');
    assert.deepEqual(pick(foreign, ['topFrame', ...Object.keys(NO_BRIDGE)]), { topFrame: true, ...NO_BRIDGE });
    // Process-tree control is chosen at start, not when a first command runs
    // (this page runs none).
    await app.waitForLog(/Process-tree control: /);
  }),
);

test('navigating to a disallowed origin drops the bridge, and coming back restores it', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async ({ server, launch }) => {
    const back = server.url('probe.html', { query: { name: 'back', invoke: 1 } });
    const away = server.url('probe.html', { host: '127.0.0.1', query: { name: 'away', next: back } });
    await launch({ url: server.url('probe.html', { query: { name: 'start', invoke: 1, next: away } }) });

    const start = await server.waitFor('start');
    assert.deepEqual(pick(start, ['bridge', 'devAuthPort']), { bridge: 'object', devAuthPort: 0 });

    const awayReport = await server.waitFor('away');
    assert.deepEqual(pick(awayReport, Object.keys(NO_BRIDGE)), NO_BRIDGE);

    // Two documents later, calls are answered again on the new document.
    const backReport = await server.waitFor('back');
    assert.deepEqual(pick(backReport, ['bridge', 'webkit', 'devAuthPort', 'invokeError']), {
      bridge: 'object',
      webkit: 'undefined',
      devAuthPort: 0,
      invokeError: undefined,
    });
    assert.deepEqual(server.named('page-error'), []);
  }),
);
