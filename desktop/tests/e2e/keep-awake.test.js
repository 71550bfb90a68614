'use strict';
// The keep-awake setting through the page: the workspace's switch turns it
// off and on in the real program, the choice is saved in keep-awake.json and
// survives a restart, a failed save leaves the running setting alone, and
// pages the program does not trust with the setting are refused. And what
// the setting is for: an approved command keeps the computer awake, held
// with the login manager, until the grace period after it has passed.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');

const { eventually, sleep } = require('./support/desktop');
const { MockLogind } = require('./support/logind');
const { scenario } = require('./support/scenario');

const TEST_TIMEOUT_MS = 150_000;
const DATA_FOLDER = path.join('data', 'com.quillon.desktop');
const UNAVAILABLE_FOR_PAGE = 'Keep awake is unavailable for this page';
const SAVE_FAILED = 'Could not save this setting. Try again.';

function settingFile(home) {
  return path.join(home, DATA_FOLDER, 'keep-awake.json');
}

// A home folder prepared before the first launch, removed after the test.
function preparedHome(t) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'quillon-e2e-keep-awake-'));
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  for (const dir of ['config', 'cache', DATA_FOLDER]) fs.mkdirSync(path.join(home, dir), { recursive: true });
  return home;
}

async function showSwitch({ server, launch }, name, { query = {}, ...options } = {}) {
  const app = await launch({ url: server.url('keep-awake-switch.html', { query: { name, ...query } }), ...options });
  const report = await server.waitFor(name);
  assert.equal(report.bridge, 'object', `${name}: the page has the bridge`);
  return { app, report };
}

test('the switch turns keep-awake off and on, and the choice survives a restart', { timeout: TEST_TIMEOUT_MS }, (t) => {
  const home = preparedHome(t);
  return scenario(t.name, async (world) => {
    const first = await showSwitch(world, 'first', { home, query: { toggle: 1 } });
    assert.deepEqual(first.report.before, { state: 'on', checked: true, disabled: false, text: 'On', error: null });
    assert.deepEqual(first.report.after, { state: 'off', checked: false, disabled: false, text: 'Off', error: null });
    assert.deepEqual(first.report.get, { ok: true, value: false });
    assert.equal(fs.readFileSync(settingFile(home), 'utf8'), '{"enabled":false}');
    assert.match(first.app.findLog('Desktop keep-awake turned off') ?? '', / info quillon_desktop_lib::keep_awake: /);
    assert.deepEqual(
      fs.readdirSync(path.join(home, DATA_FOLDER)).filter((entry) => entry.startsWith('.keep-awake-')),
      [],
      'no temporary file is left behind',
    );

    // Quitting asks the worker to stop and waits for it; the exit stays quick.
    first.app.signal('SIGTERM');
    assert.deepEqual(await first.app.waitForExit(), { code: 0, signal: null });
    assert.equal(first.app.findLog(/thread_spawn_failed/), undefined);

    const second = await showSwitch(world, 'second', { home, query: { toggle: 1 } });
    assert.deepEqual(second.report.before, { state: 'off', checked: false, disabled: false, text: 'Off', error: null });
    assert.deepEqual(second.report.after, { state: 'on', checked: true, disabled: false, text: 'On', error: null });
    assert.deepEqual(second.report.get, { ok: true, value: true });
    assert.equal(fs.readFileSync(settingFile(home), 'utf8'), '{"enabled":true}');
  });
});

test('a save that fails is reported and the running setting stays', { timeout: TEST_TIMEOUT_MS }, (t) => {
  // A folder where the file belongs: reading it means "on", and the rename
  // over it fails even for root.
  const home = preparedHome(t);
  fs.mkdirSync(path.join(settingFile(home), 'occupied'), { recursive: true });
  return scenario(t.name, async (world) => {
    const { app, report } = await showSwitch(world, 'save-fails', { home, query: { toggle: 1 } });
    assert.deepEqual(report.before, { state: 'on', checked: true, disabled: false, text: 'On', error: null });
    assert.deepEqual(report.after, { state: 'on', checked: true, disabled: false, text: 'On', error: SAVE_FAILED });
    assert.deepEqual(report.get, { ok: true, value: true });
    assert.match(
      app.findLog('Desktop keep-awake setting not saved (save_failed)') ?? '',
      / warn\w* quillon_desktop_lib::keep_awake: /,
    );
    assert.deepEqual(fs.readdirSync(path.join(home, DATA_FOLDER)).filter((entry) => entry.startsWith('.keep-awake-')), []);
  });
});

test('a page the program does not trust with the setting is refused by both commands', { timeout: TEST_TIMEOUT_MS }, (t) =>
  // localhost stays in the bridge's scope, but with another allowed host list
  // it is no trusted main page.
  scenario(t.name, async (world) => {
    const { app, report } = await showSwitch(world, 'untrusted', {
      env: { VERDANE_ALLOWED_HOSTS: 'workspace.example' },
      query: { set: false },
    });
    assert.deepEqual(report.before, { state: 'error', checked: false, disabled: true, text: 'Error', error: UNAVAILABLE_FOR_PAGE });
    assert.deepEqual(report.set, { ok: false, value: UNAVAILABLE_FOR_PAGE });
    assert.deepEqual(report.get, { ok: false, value: UNAVAILABLE_FOR_PAGE });
    assert.equal(fs.existsSync(settingFile(app.home)), false, 'nothing was saved');
  }),
);

test('an approved command holds an inhibitor until the grace period after it ends', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async ({ server, launch }) => {
    const logind = await MockLogind.start();
    t.after(() => logind.stop());
    // Development builds take a shorter grace period from the environment
    // so that the release can be watched here; the product keeps 300 s.
    const graceMs = 4000;
    const app = await launch({
      url: server.url('command-runner.html', {
        query: { name: 'awake', command: 'echo started; sleep 3; echo done', reportWhen: 'started' },
      }),
      env: { ...logind.env, QUILLON_DEV_KEEP_AWAKE_GRACE_MS: String(graceMs) },
    });
    const held = [{ what: 'idle', who: 'Quillon', why: 'Agent activity', mode: 'block' }];

    await server.waitFor('awake-seen');
    // The worker thread asks the login manager on its own time; the command
    // runs for three seconds, time enough for a busy machine.
    await eventually('the inhibitor while the command runs', async () =>
      (await logind.inhibitors()).length > 0, { timeoutMs: 2500, intervalMs: 20 });
    assert.deepEqual(await logind.inhibitors(), held, 'held while the command runs');
    const { results, endedAt } = await server.waitFor('awake');
    assert.equal(results[0].status, 'Exited with code 0');
    // When the page saw the command's end: its activity had ended just before.
    const ended = endedAt[0];
    assert.deepEqual(await logind.inhibitors(), held, 'still held right after the command ended');

    for (;;) {
      const inhibitors = await logind.inhibitors();
      if (inhibitors.length === 0) break;
      assert.ok(Date.now() - ended < graceMs + 10_000, 'released once the grace period has passed');
      await sleep(100);
    }
    assert.ok(Date.now() - ended >= graceMs - 1500, 'not released long before the grace period ends');
    assert.equal(app.exit, null);
  }),
);
