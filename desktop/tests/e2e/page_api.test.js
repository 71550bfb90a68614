'use strict';
// The page API on an allowed page: how calls are answered and refused, what
// many calls in flight get back, and what channels look like to the page.
// One launch runs the whole table in the page (pages/page-api.html); the
// tests below check its report.

const assert = require('node:assert/strict');
const { before, describe, it } = require('node:test');

const { scenario } = require('./support/scenario');

describe('page API', { timeout: 120_000 }, () => {
  let report;
  before(() =>
    scenario('page API', async ({ server, launch }) => {
      await launch({ url: server.url('page-api.html') });
      report = await server.waitFor('page-api', { timeoutMs: 60_000 });
      assert.equal(report.bridge, 'object', 'the page has the bridge');
    }),
  );

  const ok = (value) => ({ ok: true, type: typeof value, value });
  const refused = (text) => ({ ok: false, type: 'string', value: text });

  it('answers commands and refuses names that are not in the table with their texts', () => {
    const expected = {
      'unknown command': refused('Command nope not found'),
      'unknown command with arguments': refused('Command nope not found'),
      'get_command_stdin_support': ok(true),
      'get_dev_auth_port': ok(0),
      'get_dev_auth_port with empty arguments': ok(0),
      'extra keys are ignored': ok(0),
      'missing required key': refused('command set_keep_awake_enabled missing required key enabled'),
      'names are case-sensitive': refused('Command Get_Dev_Auth_Port not found'),
      'no prefix match': refused('Command get_dev_auth not found'),
      'no match with trailing space': refused('Command get_dev_auth_port  not found'),
      // The error text travels back inside a script; none of this may break it.
      'quotes and script in the name': refused('Command x");throw 1;//</script> not found'),
      'line separators in the name': refused('Command a\u2028b\u2029c\nd not found'),
      'non-ASCII name': refused('Command n\u00f6pe \u2713 \u{1F600} not found'),
      'long name': refused(`Command ${'x'.repeat(200000)} not found`),
      // A lone surrogate is not Unicode; it arrives as U+FFFD rather than
      // leaving the call unanswered. Escaped backslashes stay as they are.
      'lone surrogate in an argument': ok(0),
      'lone surrogate in the name': refused('Command x\ufffd not found'),
      'backslashes before a surrogate-like text': refused('Command a\\ud800 b\\\ufffd not found'),
    };
    for (const [label, outcome] of Object.entries(expected)) {
      assert.deepEqual(report.results[label], outcome, label);
    }
  });

  it('admits commands of the permission sets from localhost on any port', () => {
    // The server's port is ephemeral, never the usual development port.
    const id = report.results.get_environment_id;
    assert.equal(id.ok, true, JSON.stringify(id));
    assert.equal(id.type, 'string');
    assert.ok(id.value.length > 0);
  });

  it('names the offending key when an argument does not decode', () => {
    const result = report.results['argument of the wrong type'];
    assert.equal(result.ok, false);
    assert.equal(result.type, 'string');
    assert.ok(
      result.value.startsWith('invalid args `enabled` for command `set_keep_awake_enabled`: '),
      result.value,
    );
  });

  it('rejects a call whose arguments cannot be sent, with a string', () => {
    const result = report.results['arguments that JSON cannot carry'];
    assert.equal(result.ok, false);
    assert.equal(result.type, 'string');
    assert.match(result.value, /BigInt/);
  });

  it('routes every reply of many concurrent calls to its own caller', () => {
    assert.equal(report.burst.length, report.burstNames.length);
    report.burstNames.forEach((name, index) => {
      const expected =
        name === 'get_dev_auth_port' ? ok(0)
          : name === 'get_command_stdin_support' ? ok(true)
            : refused(`Command ${name} not found`);
      assert.deepEqual(report.burst[index], expected, `call ${index} (${name})`);
    });
  });

  it('serialises channels as references and closes them without error', () => {
    const { channels } = report;
    for (const id of [channels.firstId, channels.secondId]) {
      assert.ok(Number.isInteger(id) && id >= 0 && id <= 0xffffffff, `channel id ${id}`);
    }
    assert.notEqual(channels.firstId, channels.secondId);
    assert.equal(channels.alone, JSON.stringify(`__QUILLON_CHANNEL__:${channels.firstId}`));
    assert.equal(channels.inArguments, JSON.stringify({ onEvent: `__QUILLON_CHANNEL__:${channels.secondId}`, label: 'x' }));
    // A command that takes no channel ignores one given to it.
    assert.deepEqual(channels.invokeWithChannel, ok(0));
    assert.deepEqual(channels.close, ok('closed'), 'closing twice does not throw');
    assert.deepEqual(channels.invokeAfterClose, ok(0));
  });

  it('lets a page listen for an event and stop listening', () => {
    assert.deepEqual(report.listen, { type: 'function', call: ok('done') });
  });
});
