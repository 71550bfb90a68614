'use strict';
// Approval diagnostics in the real program: the workspace's command runner
// passes the diagnostic channels with every streamed command. When the
// server answers the program's approval request without approving, the
// records arrive before the refusal and the runner's panel shows them; an
// approved command shows no panel.

const assert = require('node:assert/strict');
const { test } = require('node:test');

const { scenario } = require('./support/scenario');

const TEST_TIMEOUT_MS = 120_000;

test('a refused approval shows its diagnostics, an approved one none', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async ({ server, launch }) => {
    await launch({ url: server.url('approval-diagnostics.html') });
    const { refused, approved } = await server.waitFor('approval-diagnostics');

    assert.equal(refused.status, 'Desktop operation was not authorized');
    assert.equal(refused.panelShown, true);
    assert.deepEqual(
      refused.records.map((item) => item.channel),
      ['onAuthorizationResponseDiagnostic', 'onAuthorizationMitigationDiagnostic'],
    );
    assert.deepEqual(refused.records[0].record, {
      version: 1,
      httpStatus: 200,
      approval: 'approved_false',
      originClass: 'localhost',
      platform: 'linux',
      requestIdShape: 'absent',
      requestId: null,
    });
    assert.deepEqual(refused.records[1].record, { version: 1, mitigation: 'absent' });

    assert.equal(approved.status, 'Exited with code 0');
    assert.equal(approved.panelShown, false);
  }),
);
