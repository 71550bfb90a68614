'use strict';
// Streamed commands through the page, as a user runs them from the
// workspace's command runner: each command is approved by the workspace's
// server for exactly that operation, runs in the real program, and streams
// its output into the page. Stop, a reload of the page and quitting the
// program each end the command's whole process tree; no process of the tree
// is left (found by a marker in the environment every process of the tree
// inherits).

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { test } = require('node:test');

const { processesWithVariable } = require('./support/app');
const { eventually } = require('./support/desktop');
const { scenario } = require('./support/scenario');

const TEST_TIMEOUT_MS = 150_000;
const TREE_VARIABLE = 'QUILLON_E2E_TREE';

// A command that starts a tree with a background child, a child in its own
// session and a nohup child, prints `started`, then `later` after `delay`
// seconds, and waits for its children. Every process of it carries the
// returned marker.
function treeCommand(delay = 300) {
  const marker = crypto.randomUUID();
  const command =
    `export ${TREE_VARIABLE}=${marker}; ` +
    'sleep 300 & setsid sleep 300 & nohup sleep 300 >/dev/null 2>&1 & ' +
    `echo started; sleep ${delay}; echo later; wait`;
  return { marker, command };
}

const treeProcesses = (marker) => processesWithVariable(TREE_VARIABLE, marker);

// The tree's three background children carry the marker once they have
// started their programs (the shell that exported it does not show it in its
// environment, nor does a child before its exec), which may be a moment
// after `started` was printed.
const treeRunning = (marker) =>
  eventually('the three background children', () => treeProcesses(marker).length >= 3, {
    timeoutMs: 10_000,
    intervalMs: 20,
  });

async function runnerPage({ server, launch }, name, query) {
  const app = await launch({ url: server.url('command-runner.html', { query: { name, ...query } }) });
  return app;
}

test('output and exit codes reach the page', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async (world) => {
    await runnerPage(world, 'output', {
      command: [
        "printf 'one\\n'; printf 'two\\n' >&2; exit 3",
        "printf 'caf\\303\\251 %s\\n' \"$((6 * 7))\"",
      ],
    });
    const { results, bridge } = await world.server.waitFor('output');
    assert.equal(bridge, 'object');
    assert.deepEqual(results, [
      { status: 'Exited with code 3', state: 'error', stdout: 'one\n', stderr: 'two\n' },
      { status: 'Exited with code 0', state: 'ok', stdout: 'café 42\n', stderr: '' },
    ]);
  }),
);

test('Stop ends the whole process tree of a running command', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async (world) => {
    // The page presses Stop when `later` shows, three seconds after the tree
    // has started; meanwhile the test sees the tree running.
    const { marker, command } = treeCommand(3);
    await runnerPage(world, 'stop', { command, reportWhen: 'started', stopWhen: 'later' });
    await world.server.waitFor('stop-seen');
    await treeRunning(marker);

    const [stopped] = (await world.server.waitFor('stop')).results;
    // The shell was killed: 128 + SIGKILL.
    assert.deepEqual(stopped, { status: 'Exited with code 137', state: 'error', stdout: 'started\nlater\n', stderr: '' });
    assert.deepEqual(treeProcesses(marker), [], 'a confirmed stop leaves no process of the tree');
  }),
);

test('reloading the page stops its command, and the new page runs commands', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async (world) => {
    const { marker, command } = treeCommand();
    const app = await runnerPage(world, 'reload', { command, reloadWhen: 'started', afterReload: 'echo after' });
    const before = await world.server.waitFor('reload-before-reload');
    assert.equal(before.stdout, 'started\n');

    // The new page's command is admitted only once the old page's commands
    // have ended, so by the time it has run the tree is gone.
    const { results } = await world.server.waitFor('reload-after-reload');
    assert.deepEqual(results, [{ status: 'Exited with code 0', state: 'ok', stdout: 'after\n', stderr: '' }]);
    assert.deepEqual(treeProcesses(marker), []);
    assert.equal(app.exit, null, 'the program still runs');
  }),
);

test('quitting while a command runs stops its tree and exits cleanly', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async (world) => {
    const { marker, command } = treeCommand();
    const app = await runnerPage(world, 'quit', { command, reportWhen: 'started' });
    await world.server.waitFor('quit-seen');
    await treeRunning(marker);

    app.signal('SIGTERM');
    assert.deepEqual(await app.waitForExit(), { code: 0, signal: null });
    assert.deepEqual(treeProcesses(marker), [], 'the exit waited for a confirmed stop');
    assert.equal(app.findLog('Desktop could not confirm streamed commands stopped before exit'), undefined);
  }),
);
