'use strict';
// The shell's facilities as the page uses them: what the page learns about
// the application, the machine and its window, an event round trip, URLs
// handed to the desktop's browser (a stub registered as the default
// handler), the window maximized through a real window manager, and the
// process ended with the page's status.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');

const { eventually, run, startWindowManager } = require('./support/desktop');
const { scenario } = require('./support/scenario');

const TEST_TIMEOUT_MS = 120_000;

// A home whose default browser is a script that appends every URL it is
// given to `opened.txt`.
function homeWithStubBrowser() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'quillon-e2e-'));
  for (const dir of ['data', 'config', 'cache']) fs.mkdirSync(path.join(home, dir));
  const record = path.join(home, 'opened.txt');
  const script = path.join(home, 'stub-browser');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  fs.mkdirSync(path.join(home, 'data', 'applications'));
  fs.writeFileSync(
    path.join(home, 'data', 'applications', 'stub-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Stub browser\nExec=${script} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n',
  );
  fs.writeFileSync(
    path.join(home, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=stub-browser.desktop\n' +
      'x-scheme-handler/https=stub-browser.desktop\n',
  );
  return { home, record };
}

test('an allowed page uses the granted facilities, and the process ends with its status', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async ({ server, launch }) => {
    await startWindowManager(t);
    const { home, record } = homeWithStubBrowser();
    t.after(() => fs.rmSync(home, { recursive: true, force: true }));
    const page = server.url('facilities.html', {
      query: { open: 'https://example.test/docs?a=1', maximize: '1', exit: '7' },
    });
    const app = await launch({ url: page, home, env: { LANG: 'de_CH.UTF-8' } });

    const { results } = await server.waitFor('facilities', { timeoutMs: 60_000 });
    const ok = (value) => ({ ok: true, value });
    const expected = {
      'app.getVersion': ok('1.0.4'),
      'app.getName': ok('Quillon'),
      'app.getIdentifier': ok('com.quillon.desktop'),
      'app.supportsMultipleWindows': ok(false),
      'os.platform': ok('linux'),
      'os.type': ok('linux'),
      'os.family': ok('unix'),
      'os.exeExtension': ok(''),
      'os.locale': ok('de-CH'),
      'path.appDataDir': ok(path.join(home, 'data', 'com.quillon.desktop')),
      'deepLink.getCurrent': ok(null),
      'window.title': ok('Quillon'),
      'window.isMaximized': ok(false),
      'webview.list': ok([{ label: 'main', windowLabel: 'main' }]),
      'opener.openUrl file': { ok: false, value: 'Only http, https and mailto URLs can be opened' },
      'opener.openUrl javascript': { ok: false, value: 'Only http, https and mailto URLs can be opened' },
      'shell.open program': { ok: false, value: 'Only http, https and mailto URLs can be opened' },
      'event.emit': ok(null),
      'event heard': ok({ n: 1, text: 'h\u00e9' }),
      'event.emitTo unknown': { ok: false, value: 'There is no web view elsewhere' },
      'frame bridge': ok('undefined'),
    };
    for (const [label, outcome] of Object.entries(expected)) {
      assert.deepEqual(results[label], outcome, label);
    }
    assert.match(results['app.getShellVersion'].value, /^WebKitGTK \d+\.\d+\.\d+$/);
    assert.match(results['os.version'].value, /^\d+\.\d+\.\d+$/);
    assert.equal(results['window.scaleFactor'].value, 1);
    assert.match(results['window.theme'].value, /^(light|dark)$/);
    const size = results['window.innerSize'].value;
    assert.ok(size.width >= 900 && size.height >= 600, JSON.stringify(size));
    assert.ok(results['window.availableMonitors'].value.length >= 1);
    assert.equal(results['window.availableMonitors'].value[0].size.width, 1400);
    assert.ok(results['webview.size'].value.width > 0);

    const opened = await server.waitFor('opened');
    assert.deepEqual([opened.ok, opened.value], [true, null]);
    await eventually('the stub browser to be given the URL', async () =>
      fs.existsSync(record) && fs.readFileSync(record, 'utf8') === 'https://example.test/docs?a=1\n');

    const maximized = await server.waitFor('maximized', { timeoutMs: 30_000 });
    assert.deepEqual(maximized.toggled, ok(null));
    assert.equal(maximized.maximized, true);
    assert.equal(maximized.size.width, 1400);

    // The page's own exit call ends the process with the page's status after
    // the exit steps; the frame's forged call (status 9) never reached it.
    await server.waitFor('exiting');
    const exit = await app.waitForExit({ timeoutMs: 20_000 });
    assert.deepEqual(exit, { code: 7, signal: null });
    const receipt = JSON.parse(
      fs.readFileSync(path.join(home, 'data', 'com.quillon.desktop', 'native-lifecycle.json'), 'utf8'));
    assert.equal(receipt.cleanExit, true, 'the exit steps ran');
  }),
);

test('a message dialog answered from the keyboard, and a restart into the same process', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async ({ server, launch }) => {
    await startWindowManager(t);
    const app = await launch({ url: server.url('facilities.html', { query: { dialog: '1', restart: '1' } }) });
    await server.waitFor('facilities', { timeoutMs: 60_000 });

    // The dialog is a window of its own, parented to the main window; Return
    // takes its default button, the first.
    let dialog;
    await eventually('the message dialog', async () => {
      const { stdout } = await run('xdotool', ['search', '--name', '^Draft$']);
      dialog = stdout.trim().split('\n').filter(Boolean)[0];
      return dialog !== undefined;
    });
    await run('xdotool', ['windowactivate', '--sync', dialog]);
    await run('xdotool', ['key', 'Return']);
    const answer = await server.waitFor('dialog-answer', { timeoutMs: 20_000 });
    assert.deepEqual([answer.ok, answer.value], [true, 'Keep']);

    // The page asks for a restart once: the exit steps run, and the program
    // starts again in the same process, whose new page reports again.
    await server.waitFor('restarting');
    await app.waitForLog('Quillon Desktop initialized', { count: 2, timeoutMs: 30_000 });
    await server.waitFor('facilities', { nth: 2, timeoutMs: 60_000 });
    assert.equal(app.exit, null, 'the process never ended');
    assert.equal(server.named('restarting').length, 1);
  }),
);
