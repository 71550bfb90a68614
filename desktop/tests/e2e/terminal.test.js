'use strict';
// Terminal sessions through the page, every operation approved by the
// workspace's server: a shell that sees its size and its resize, typing,
// a kill that still ends with the exit message, and a reload that ends the
// session of the page that went away.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { test } = require('node:test');

const { processesWithVariable } = require('./support/app');
const { eventually } = require('./support/desktop');
const { scenario } = require('./support/scenario');

const TEST_TIMEOUT_MS = 90_000;

test('a session is created, typed into, resized and killed from the page', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async ({ server, launch }) => {
    await launch({ url: server.url('terminal-session.html', { query: { stage: 'full' } }) });
    const result = await server.waitFor('terminal');
    assert.equal(result.created.session_id, 's1');
    assert.ok(Number.isInteger(result.created.pid) && result.created.pid > 0);
    assert.match(result.received, /30 100/);
    assert.match(result.received, /40 120/);
    const exit = JSON.parse(result.last);
    assert.deepEqual(exit, { exitCode: 137, sessionId: 's1', type: 'exit' });
  }),
);

test('reloading the page ends its terminal session', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async ({ server, launch }) => {
    const mark = crypto.randomUUID();
    await launch({ url: server.url('terminal-session.html', { query: { stage: 'reload', mark } }) });
    const started = await server.waitFor('terminal-started');
    assert.equal(started.created.session_id, 'reloaded');
    await server.waitFor('terminal-reloaded');
    await eventually('the session of the replaced page to end', async () =>
      processesWithVariable('QUILLON_TERMINAL_MARK', mark).length === 0);
  }),
);
