'use strict';
// Deep-link sign-in through the desktop's own URL handling: the program
// registers the quillon scheme at start, the desktop's opener hands a
// quillon URL to a new launch, that launch forwards it to the running
// instance, and the window lands on the workspace's callback page.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const path = require('node:path');

const { run } = require('./support/desktop');
const { scenario } = require('./support/scenario');

const TEST_TIMEOUT_MS = 90_000;
const TOKEN = 'ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789';

// xdg-open with the application's own home and folders, as the user's
// browser would run it.
function open(app, url) {
  return run('xdg-open', [url], {
    env: {
      ...process.env,
      HOME: app.home,
      XDG_DATA_HOME: path.join(app.home, 'data'),
      XDG_CONFIG_HOME: path.join(app.home, 'config'),
    },
  });
}

test('a quillon URL opened by the desktop brings the window to the callback page, once', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async ({ server, launch }) => {
    const app = await launch({ url: server.url('signin.html') });
    await app.waitForLog('Deep links registered successfully');
    const prepared = await server.waitFor('prepared');
    assert.equal(prepared.ok, true, prepared.value);
    const state = prepared.value;
    const origin = new URL(server.url('signin.html')).origin;
    const link = `quillon://auth?token=${TOKEN}&desktop_state=${state}&origin=${encodeURIComponent(origin)}`;

    await open(app, link);
    const callback = await server.waitFor('callback');
    const landed = new URL(callback.href);
    assert.equal(landed.origin, origin);
    assert.equal(landed.pathname, '/desktop-callback');
    assert.equal(landed.searchParams.get('token'), TOKEN);
    assert.equal(landed.searchParams.get('desktop_state'), state);

    // The state was used: the same link again leaves the window where it is.
    await open(app, link);
    await app.waitForLog('Auth deep link missing valid desktop auth state');
    assert.equal(server.named('callback').length, 1);
  }),
);

test('a quillon URL given at a cold start is handled once, and an unknown state changes nothing', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async ({ server, launch }) => {
    const origin = new URL(server.url('blank.html')).origin;
    const link = `quillon://auth?token=${TOKEN}&desktop_state=${'f'.repeat(64)}&origin=${encodeURIComponent(origin)}`;
    const app = await launch({ url: server.url('signin.html'), args: [link] });
    await server.waitFor('prepared');
    await app.waitForLog('Auth deep link missing valid desktop auth state');
    assert.equal(app.findLogs(/Processing deep link: quillon:/).length, 1);
    assert.equal(app.findLogs('Auth deep link missing valid desktop auth state').length, 1);
    assert.equal(server.named('callback').length, 0);
  }),
);
