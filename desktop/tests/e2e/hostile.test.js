'use strict';
// Hostile pages against the real program. What a document's bridge sends,
// and what is sent back to it, belongs to that document alone: output
// streaming into a page that navigates away or reloads never reaches the
// next document (whether it has the bridge or not, even one that defines
// the old delivery function itself), the old command is stopped, a call is
// judged by the origin of the document that made it even while the web view
// follows a redirect elsewhere, and requests nested a million levels deep or
// 100 MB large are refused while the program lives on.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const { describe, it } = require('node:test');

const { processesWithVariable } = require('./support/app');
const { eventually } = require('./support/desktop');
const { scenario } = require('./support/scenario');
const { ReportServer } = require('./support/server');

const TEST_TIMEOUT_MS = 120_000;
const TREE_VARIABLE = 'QUILLON_E2E_TREE';
const AUTHORIZE_PATH = '/api/desktop/authorized-operation';
const PAGE_REPLACED = 'Desktop page was replaced before this command started';

function memoryKiB(pid, field) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(status)[1]);
}

describe('a document leaving while its command streams', { timeout: TEST_TIMEOUT_MS }, () => {
  // Where the sender goes once its secret output flows, and whether the
  // page it arrives at has the bridge.
  const cases = [
    { what: 'to a foreign origin (127.0.0.1)', bridge: false, next: ({ server }) => ({ server, host: '127.0.0.1' }) },
    { what: 'to another localhost port', bridge: true, next: ({ other }) => ({ server: other }) },
    { what: 'to the same origin', bridge: true, next: ({ server }) => ({ server }) },
    { what: 'by reloading', bridge: true, next: ({ server }) => ({ server, reload: true }) },
  ];
  for (const c of cases) {
    it(`leaves nothing for the next document when it goes ${c.what}`, (t) =>
      scenario(t.name, async ({ server, launch }) => {
        const other = await ReportServer.start();
        try {
          const marker = crypto.randomUUID();
          const name = `leak-${marker.slice(0, 8)}`;
          const target = c.next({ server, other });
          const next = target.reload
            ? 'reload'
            : target.server.url('hostile.html', { host: target.host, query: { name, role: 'receiver' } });
          await launch({ url: server.url('hostile.html', { query: { name, marker, next, role: 'sender' } }) });
          await server.waitFor(`${name}-streaming`);
          const received = await target.server.waitFor(name, { timeoutMs: 30_000 });

          assert.equal(received.secretSeen, false, 'no output of the old command reached the new document');
          assert.equal(received.deliverCalls, 0, 'a page-defined delivery function is never called');
          if (c.bridge) {
            assert.equal(received.bridge, 'object');
            assert.equal(received.channelId, 1);
            assert.equal(received.channelMessages, 0, "nothing arrived on the new page's channel 1");
            assert.deepEqual(received.firstCall, { ok: true, type: 'string' }, 'call 1 got its own answer');
          } else {
            assert.equal(received.bridge, 'undefined');
            assert.equal(received.deliverEvents, 0, 'nothing at all was delivered into the foreign page');
          }
          // The old page's command was stopped with its page.
          await eventually('the old command to be stopped', () => processesWithVariable(TREE_VARIABLE, marker).length === 0, {
            timeoutMs: 15_000,
          });
        } finally {
          await other.close();
        }
      }),
    );
  }
});

describe('a call made while the web view follows a redirect', { timeout: TEST_TIMEOUT_MS }, () => {
  const cases = [
    { what: 'to another allowed origin', target: ({ other }) => other.url('blank.html', { query: { delayMs: 6000 } }) },
    { what: 'to a foreign origin', target: ({ server }) => server.url('blank.html', { host: '127.0.0.1', query: { delayMs: 6000 } }) },
  ];
  for (const c of cases) {
    it(`is judged by the calling document's origin when redirected ${c.what}`, (t) =>
      scenario(t.name, async ({ server, launch }) => {
        const other = await ReportServer.start();
        try {
          const name = `redirect-${crypto.randomUUID().slice(0, 8)}`;
          await launch({ url: server.url('redirect-call.html', { query: { name, to: c.target({ server, other }) } }) });
          const result = await server.waitFor(name, { timeoutMs: 30_000 });
          // The approval was asked of the calling document's server only.
          assert.equal(server.requestCount(AUTHORIZE_PATH), 1);
          assert.equal(other.requestCount(AUTHORIZE_PATH), 0);
          // The document's replacement has begun, so its command belongs to
          // the previous page and does not start; its other calls are
          // answered as its own.
          assert.deepEqual(result.stream, { ok: false, value: PAGE_REPLACED });
          assert.deepEqual(result.events, []);
          assert.deepEqual(result.plain, { ok: true, value: 0 });
        } finally {
          await other.close();
        }
      }),
    );
  }
});

describe('requests no page API call makes', { timeout: TEST_TIMEOUT_MS }, () => {
  it('are refused, and the program lives on without keeping their memory', (t) =>
    scenario(t.name, async ({ server, launch }) => {
      const app = await launch({ url: server.url('oversized.html') });
      await server.waitFor('oversized-ready');
      const peakBefore = memoryKiB(app.pid, 'VmHWM');
      const { results } = await server.waitFor('oversized', { timeoutMs: 60_000 });
      const tooLarge = 'request larger than 33554432 bytes';
      assert.deepEqual(results.deep, {
        ok: false,
        value: 'invalid args `a` for command `get_dev_auth_port`: nested more than 128 levels deep',
      });
      assert.deepEqual(results.rawHuge, { ok: false, value: `invalid args \`args\` for command \`get_dev_auth_port\`: ${tooLarge}` });
      assert.deepEqual(results.apiHuge, { ok: false, value: `invalid args \`args\` for command \`get_dev_auth_port\`: ${tooLarge}` });
      assert.deepEqual(results.loneSurrogate, { ok: true, value: 0 });
      assert.deepEqual(results.foreignChannel, {
        ok: false,
        value: 'invalid args `onEvent` for command `execute_authorized_stream_command`: channel 77 was not created by this page',
      });
      assert.deepEqual(results.after, { ok: true, value: 0 });
      assert.equal(app.exit, null, 'the program is still running');
      // Two 100 MB requests never reached the program: its peak memory
      // grew by far less than one of them.
      const grown = memoryKiB(app.pid, 'VmHWM') - peakBefore;
      assert.ok(grown < 64 * 1024, `peak memory grew by ${grown} KiB`);
    }),
  );
});
