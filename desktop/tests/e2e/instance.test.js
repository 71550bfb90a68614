'use strict';
// One instance per user session: later launches hand their arguments to the
// running instance and leave, and deep links reach the sign-in handler
// whether they come with the first launch or with a later one.

const assert = require('node:assert/strict');
const { test } = require('node:test');

const { mainWindow, run } = require('./support/desktop');
const { scenario } = require('./support/scenario');

const TEST_TIMEOUT_MS = 90_000;

test('a second launch is forwarded to the running instance and exits', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async ({ server, launch }) => {
    const first = await launch({ url: server.url('blank.html'), label: 'first' });
    await mainWindow();

    // One after another: each forwarded launch has been handled before the
    // next starts, so the counts below belong to the launches above.
    const launches = [
      { args: ['extra'], logs: [] },
      { args: ['https://example.com/elsewhere'], logs: [] },
      {
        args: ['quillon://auth/callback?x=1'],
        logs: ['Processing deep link from CLI arg: quillon://auth/callback?x=1'],
      },
    ];
    for (const [index, { args, logs }] of launches.entries()) {
      const second = await launch({ args, primary: false, home: first.home, label: `second-${index}` });
      assert.deepEqual(await second.waitForExit(), { code: 0, signal: null }, `launch with ${args}`);
      assert.equal(second.findLog('Quillon Desktop initialized'), undefined, 'it did not start its own instance');
      await first.waitForLog('Single instance callback with 2 argument(s)', { count: index + 1 });
      for (const log of logs) await first.waitForLog(log);
    }

    const callbacks = first.findLogs('Single instance callback with 2 argument(s)');
    assert.equal(callbacks.length, launches.length);
    const deepLinks = first.findLogs(/Processing deep link/);
    assert.equal(deepLinks.length, 1, `only the quillon URL is a deep link:\n${deepLinks.join('\n')}`);

    // Still one window, and the first instance is still running.
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Quillon$']);
    assert.equal(stdout.trim().split('\n').length, 1);
    assert.equal(first.exit, null);
  }),
);

test('a deep link given to the first launch is handled once the application is up', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async ({ server, launch }) => {
    const app = await launch({
      url: server.url('blank.html'),
      args: ['https://example.com/not-a-deep-link', 'quillon://auth/callback?code=abc&state=1'],
    });
    await app.waitForLog('Deep link callback received with 1 URL(s)');
    await app.waitForLog('Processing deep link: quillon://auth/callback?code=abc&state=1');
    assert.equal(app.findLog(/Processing deep link: https:/), undefined);
  }),
);
