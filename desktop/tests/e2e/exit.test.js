'use strict';
// Every normal way out ends the program with status 0 through the same exit
// path: the quit signals, the Quit item and closing the last window.

const assert = require('node:assert/strict');
const { test } = require('node:test');

const { APPLICATION_ID } = require('./support/app');
const { callMethod, mainWindow } = require('./support/desktop');
const { scenario } = require('./support/scenario');

const activate = (action) => () =>
  callMethod(APPLICATION_ID, '/com/quillon/desktop', 'org.gtk.Actions.Activate', action, '[]', '{}');

const WAYS_OUT = [
  { name: 'SIGTERM', leave: (app) => app.signal('SIGTERM') },
  { name: 'SIGINT', leave: (app) => app.signal('SIGINT') },
  { name: 'SIGHUP', leave: (app) => app.signal('SIGHUP') },
  { name: 'File > Quit', leave: activate('quit') },
  { name: 'File > Close Window', leave: activate('close-window') },
];

for (const { name, leave } of WAYS_OUT) {
  test(`${name} ends the program with status 0`, { timeout: 60_000 }, (t) =>
    scenario(t.name, async ({ server, launch }) => {
      const app = await launch({ url: server.url('probe.html', { query: { name: 'page' } }) });
      await mainWindow();
      await server.waitFor('page');
      await leave(app);
      assert.deepEqual(await app.waitForExit({ timeoutMs: 20_000 }), { code: 0, signal: null });
    }),
  );
}
