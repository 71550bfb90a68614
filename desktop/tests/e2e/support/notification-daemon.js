'use strict';
// A stand-in for the desktop's notification service: python3-dbusmock's
// notification daemon template on the test's session bus. The test reads
// back the notifications the program asked for and has the service report a
// click on one of them.

const { spawn } = require('node:child_process');

const { busNameHasOwner, callMethod, eventually, runOk } = require('./desktop');

const SERVICE = 'org.freedesktop.Notifications';
const SERVICE_PATH = '/org/freedesktop/Notifications';
const MOCK = 'org.freedesktop.DBus.Mock';

class MockNotificationDaemon {
  constructor(child) {
    this.child = child;
    this.exited = new Promise((resolve) => {
      child.once('exit', resolve);
      child.once('error', resolve); // never started
    });
  }

  static async start() {
    if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
      throw new Error('the notification tests need a session bus (run them in dbus-run-session)');
    }
    const child = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--template', 'notification_daemon'], {
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    const daemon = new MockNotificationDaemon(child);
    try {
      await eventually('the mock notification daemon on the bus', () => busNameHasOwner(SERVICE), { timeoutMs: 20_000 });
    } catch (error) {
      await daemon.stop();
      throw error;
    }
    return daemon;
  }

  // Every call received, oldest first, as [method, arguments].
  async calls() {
    const [calls] = await callMethod(SERVICE, SERVICE_PATH, `${MOCK}.GetCalls`);
    return calls.map(([, method, args]) => [method, args]);
  }

  // The Notify calls received, oldest first, with their arguments by name.
  async notifications() {
    return (await this.calls())
      .filter(([method]) => method === 'Notify')
      .map(([, [appName, replacesId, appIcon, summary, body, actions, hints, timeout]]) => ({
        appName, replacesId, appIcon, summary, body, actions, hints, timeout,
      }));
  }

  // The service reports that the user clicked notification `id`.
  async activate(id, action = 'default') {
    await runOk('gdbus', [
      'call', '--session', '--dest', SERVICE, '--object-path', SERVICE_PATH,
      '--method', `${MOCK}.EmitSignal`, SERVICE, 'ActionInvoked', 'us', `[<uint32 ${id}>, <'${action}'>]`,
    ]);
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
    await this.exited;
  }
}

module.exports = { MockNotificationDaemon };
