'use strict';
// Agent input notifications in the real program, installed with
// `cmake --install` into a temporary prefix (a program run straight from its
// build folder is never granted notifications), with python3-dbusmock's
// notification daemon on the session bus and openbox managing the windows,
// so that minimising and restoring are real. The workspace's own chat and
// notification modules drive the page.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');

const { BUILD_DIR, PROGRAM } = require('./support/app');
const {
  eventually, mainWindow, run, runOk, startWindowManager, windowProperty,
} = require('./support/desktop');
const { MockNotificationDaemon } = require('./support/notification-daemon');
const { scenario } = require('./support/scenario');

const TEST_TIMEOUT_MS = 150_000;
const DESKTOP_ID = 'com.quillon.desktop';

// One installed copy for the whole file.
let prefix;
function installedCopy() {
  if (prefix === undefined) {
    prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'quillon-e2e-install-'));
    process.on('exit', () => fs.rmSync(prefix, { recursive: true, force: true }));
  }
  return prefix;
}

async function install() {
  const where = installedCopy();
  await runOk('cmake', ['--install', BUILD_DIR, '--prefix', where], { timeoutMs: 120_000 });
  return where;
}

async function windowState(windowId) {
  const text = await windowProperty(windowId, 'WM_STATE');
  const match = text.match(/window state: (\w+)/);
  return match ? match[1] : text.trim();
}

test('the installed program notifies while in the background and a click opens the chat', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async ({ server, launch }) => {
    const where = await install();
    const program = path.join(where, 'bin', 'quillon-desktop');
    const icon = path.join(where, 'share', 'icons', 'hicolor', '128x128', 'apps', `${DESKTOP_ID}.png`);
    assert.ok(fs.existsSync(program), 'the program is installed');
    assert.ok(fs.existsSync(icon), 'its icon is installed');
    assert.match(
      fs.readFileSync(path.join(where, 'share', 'applications', `${DESKTOP_ID}.desktop`), 'utf8'),
      /^Icon=com\.quillon\.desktop$/m,
    );

    await startWindowManager(t);
    const daemon = await MockNotificationDaemon.start();
    t.after(() => daemon.stop());
    const app = await launch({
      program,
      url: server.url('agent-notifications.html', { query: { name: 'flow', mode: 'flow', chat: 'chat-e2e' } }),
    });
    const window = await mainWindow();
    await run('xdotool', ['windowactivate', '--sync', window]);

    const focused = await server.waitFor('flow-focused');
    assert.equal(focused.permission, 'granted');
    assert.equal(focused.focused, true, 'the page had the focus');
    assert.deepEqual(focused.whileFocused, { ok: true, value: false }, 'a focused window gets no notification');
    assert.deepEqual(await daemon.notifications(), []);

    await runOk('xdotool', ['windowminimize', window]);
    await eventually('the window minimised', async () => (await windowState(window)) === 'Iconic');
    const waiting = await server.waitFor('flow-waiting');
    assert.equal(waiting.left, true, 'the page lost the focus');
    assert.equal(waiting.shown, true, 'a notification was raised');
    const [notification, ...more] = await daemon.notifications();
    assert.deepEqual(more, []);
    assert.equal(notification.summary, 'Quillon needs your input');
    assert.equal(notification.body, '');
    assert.equal(notification.appName, 'Quillon');
    assert.equal(notification.appIcon, `file://${icon}`);
    assert.equal(notification.replacesId, 0);
    assert.deepEqual(notification.actions, ['default', 'Open']);
    assert.equal(notification.hints['desktop-entry'], DESKTOP_ID);

    // The mock numbers its notifications from 1. A click on another one
    // does nothing; a click on ours brings the window back and opens the chat.
    await daemon.activate(2);
    await daemon.activate(1);
    const opened = await server.waitFor('flow-opened');
    assert.deepEqual(
      { chatId: opened.chatId, known: opened.known },
      { chatId: 'chat-e2e', known: true },
    );
    await eventually('the window restored', async () => (await windowState(window)) === 'Normal');
    // Back in front, the window takes the focus and the notification is
    // withdrawn.
    await eventually('the notification withdrawn', async () =>
      (await daemon.calls()).some(([method, args]) => method === 'CloseNotification' && args[0] === 1));
    assert.equal(server.reports.filter((report) => report.name === 'flow-opened').length, 1);
    assert.equal(app.exit, null);
  }),
);

test('a program run from its build folder is not granted notifications', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async ({ server, launch }) => {
    const daemon = await MockNotificationDaemon.start();
    t.after(() => daemon.stop());
    await launch({ program: PROGRAM, url: server.url('agent-notifications.html', { query: { name: 'built' } }) });
    const report = await server.waitFor('built');
    assert.equal(report.bridge, 'object');
    assert.equal(report.permission, 'unavailable');
  }),
);

test('without a notification service the installed program reports notifications unavailable', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async ({ server, launch }) => {
    const where = await install();
    await launch({
      program: path.join(where, 'bin', 'quillon-desktop'),
      url: server.url('agent-notifications.html', { query: { name: 'no-service' } }),
    });
    const report = await server.waitFor('no-service');
    assert.equal(report.permission, 'unavailable');
  }),
);
