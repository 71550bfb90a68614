'use strict';
// One python3-dbusmock template on the test's session bus for one test: the
// base of the stand-ins for desktop services (login manager, notification
// service). It is on the bus when start() returns and gone after stop().

const { spawn } = require('node:child_process');

const { busNameHasOwner, eventually } = require('./desktop');

class DbusMock {
  constructor(child) {
    this.child = child;
    this.exited = new Promise((resolve) => {
      child.once('exit', resolve);
      child.once('error', resolve); // never started
    });
  }

  // Starts `template`, waits until it owns `busName`, and returns it as an
  // instance of the calling class. `env` is added to the mock's environment.
  static async startTemplate(template, busName, { env = {} } = {}) {
    if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
      throw new Error(`the mock ${busName} needs a session bus (run the tests in dbus-run-session)`);
    }
    const child = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--template', template], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    const mock = new this(child);
    try {
      await eventually(`the mock ${busName} on the bus`, () => busNameHasOwner(busName), { timeoutMs: 20_000 });
    } catch (error) {
      await mock.stop();
      throw error;
    }
    return mock;
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
    await this.exited;
  }
}

module.exports = { DbusMock };
