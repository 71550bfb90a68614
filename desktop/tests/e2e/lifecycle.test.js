'use strict';
// How the previous run ended, as the real program reports it after being
// killed, after quitting normally, and with an unusable receipt; the
// environment identifier across those restarts; and the workspace's panel
// that shows both.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');

const { scenario } = require('./support/scenario');

const TEST_TIMEOUT_MS = 150_000;
const LAUNCH_ID = /^[0-9a-f]{32}$/;
const ENVIRONMENT_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const DATA_FOLDER = path.join('data', 'com.quillon.desktop');

function receiptOf(home) {
  return fs.readFileSync(path.join(home, DATA_FOLDER, 'native-lifecycle.json'), 'utf8');
}

function receiptText(launchId, cleanExit) {
  return `{"version":1,"launchId":"${launchId}","cleanExit":${cleanExit},"webProcessTermination":"none"}`;
}

// Starts the program on the report page and returns what the page reported.
async function launchAndReport({ server, launch }, name, options = {}) {
  const app = await launch({ url: server.url('lifecycle-report.html', { query: { name } }), ...options });
  const report = await server.waitFor(name);
  assert.equal(report.bridge, 'object', `${name}: the page has the bridge`);
  assert.equal(report.info.ok, true, `${name}: get_desktop_os_info answered`);
  assert.equal(report.environmentId.ok, true, `${name}: get_environment_id answered ${report.environmentId.value}`);
  return { app, report, info: report.info.value, environmentId: report.environmentId.value };
}

test('a killed run is reported as unclean, a quit one as clean, and the environment stays the same', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async (world) => {
    const first = await launchAndReport(world, 'first');
    const { home } = first.app;

    assert.equal(first.info.platform, 'linux');
    assert.match(first.info.arch, /^(x64|arm64)$/);
    assert.match(first.info.release, /^\d+\.\d+\.\d+$/);
    assert.ok(os.release().startsWith(first.info.release), `${first.info.release} from ${os.release()}`);
    assert.equal(first.info.hostname, os.hostname());
    assert.deepEqual([...first.report.infoKeys].sort(), ['arch', 'hostname', 'lifecycle', 'platform', 'release']);
    const { lifecycle } = first.info;
    assert.match(lifecycle.launchId, LAUNCH_ID);
    assert.equal(lifecycle.previousExit, 'none');
    assert.equal(lifecycle.previousWebProcessTermination, 'none');
    assert.equal(lifecycle.webProcessTermination, 'none');
    // The report page is the first main-page load of this run.
    assert.equal(lifecycle.pageGeneration, 1);
    assert.match(first.environmentId, ENVIRONMENT_ID);
    assert.deepEqual(first.report.environmentIdAgain, { ok: true, value: first.environmentId });
    assert.equal(fs.readFileSync(path.join(home, DATA_FOLDER, 'environment-id'), 'utf8'), first.environmentId);
    assert.equal(receiptOf(home), receiptText(lifecycle.launchId, false), 'a running program has not exited cleanly');

    first.app.signal('SIGKILL');
    assert.equal((await first.app.waitForExit()).signal, 'SIGKILL');
    assert.equal(receiptOf(home), receiptText(lifecycle.launchId, false), 'a killed program leaves its receipt');

    const second = await launchAndReport(world, 'second', { home });
    assert.equal(second.info.lifecycle.previousExit, 'unclean');
    assert.equal(second.info.lifecycle.previousWebProcessTermination, 'none');
    assert.notEqual(second.info.lifecycle.launchId, lifecycle.launchId, 'every start has its own launch');
    assert.equal(second.environmentId, first.environmentId);

    second.app.signal('SIGTERM');
    assert.deepEqual(await second.app.waitForExit(), { code: 0, signal: null });
    assert.equal(receiptOf(home), receiptText(second.info.lifecycle.launchId, true));
    assert.equal(second.app.findLog(/lifecycle_diagnostics/), undefined, 'no receipt warning');

    const third = await launchAndReport(world, 'third', { home });
    assert.equal(third.info.lifecycle.previousExit, 'clean');
    assert.equal(third.environmentId, first.environmentId);
    assert.equal(receiptOf(home), receiptText(third.info.lifecycle.launchId, false));
  }),
);

test('a folder in the receipt\'s place leaves the previous run unknown and start-up continues', { timeout: TEST_TIMEOUT_MS }, (t) => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'quillon-e2e-lifecycle-'));
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  for (const dir of ['config', 'cache']) fs.mkdirSync(path.join(home, dir));
  fs.mkdirSync(path.join(home, DATA_FOLDER, 'native-lifecycle.json'), { recursive: true });

  return scenario(t.name, async (world) => {
    const { app, info } = await launchAndReport(world, 'blocked', { home });
    assert.match(
      app.findLog('Native lifecycle receipt unavailable; continuing startup') ?? '',
      / warn\w* quillon_desktop_lib::lifecycle_diagnostics: /,
    );
    assert.equal(info.lifecycle.previousExit, 'unknown');
    assert.equal(info.lifecycle.previousWebProcessTermination, 'unknown');

    app.signal('SIGTERM');
    assert.equal((await app.waitForExit()).code, 0);
    assert.ok(app.findLog('Native lifecycle receipt could not record a clean exit'), 'the exit warning');
    assert.ok(fs.statSync(path.join(home, DATA_FOLDER, 'native-lifecycle.json')).isDirectory());
  });
});

test('the workspace panel shows the environment identifier, the system and the previous run', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async ({ server, launch }) => {
    await launch({ url: server.url('lifecycle-panel.html') });
    const shown = await server.waitFor('lifecycle-panel');
    const { info, environmentId } = shown.commands;
    assert.match(environmentId, ENVIRONMENT_ID);
    assert.deepEqual(shown.environmentId, { text: environmentId, state: 'ok' });
    assert.deepEqual(shown.system, { text: `linux ${info.release} (${info.arch})`, state: 'ok' });
    assert.deepEqual(shown.hostname, { text: os.hostname(), state: 'ok' });
    assert.deepEqual(shown.previousExit, { text: 'First run', state: 'ok', raw: 'none' });
    assert.equal(shown.errorHidden, true);
  }),
);

// The page sees the members in the order the desktop app writes them.
test('the OS information keeps its member order', {
  timeout: TEST_TIMEOUT_MS,
}, (t) =>
  scenario(t.name, async (world) => {
    const { report } = await launchAndReport(world, 'order');
    assert.deepEqual(report.infoKeys, ['platform', 'arch', 'release', 'hostname', 'lifecycle']);
    assert.deepEqual(report.lifecycleKeys, [
      'launchId', 'previousExit', 'previousWebProcessTermination', 'pageGeneration', 'webProcessTermination',
    ]);
  }),
);
