'use strict';
// A stand-in for the system's login manager: python3-dbusmock's logind
// template, run on the test's session bus for one test. A program launched
// with `mock.env` (its system bus pointed at the session bus) asks this mock
// for its inhibitors, and the test reads them back with ListInhibitors.

const { spawn } = require('node:child_process');

const { busNameHasOwner, callMethod, eventually } = require('./desktop');

const LOGIND = 'org.freedesktop.login1';

class MockLogind {
  constructor(child) {
    this.child = child;
    this.exited = new Promise((resolve) => {
      child.once('exit', resolve);
      child.once('error', resolve);  // never started
    });
  }

  static async start() {
    const sessionBus = process.env.DBUS_SESSION_BUS_ADDRESS;
    if (!sessionBus) throw new Error('the keep-awake tests need a session bus (run them in dbus-run-session)');
    const child = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--template', 'logind'], {
      env: { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: sessionBus },
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    const mock = new MockLogind(child);
    try {
      await eventually('the mock logind on the bus', () => busNameHasOwner(LOGIND), { timeoutMs: 20_000 });
    } catch (error) {
      await mock.stop();
      throw error;
    }
    return mock;
  }

  // The environment that sends a launched program's system bus calls here.
  get env() {
    return { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS };
  }

  async inhibitors() {
    const [list] = await callMethod(LOGIND, '/org/freedesktop/login1', `${LOGIND}.Manager.ListInhibitors`);
    return list.map(([what, who, why, mode]) => ({ what, who, why, mode }));
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
    await this.exited;
  }
}

module.exports = { MockLogind };
