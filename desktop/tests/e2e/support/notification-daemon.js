'use strict';
// A stand-in for the desktop's notification service: python3-dbusmock's
// notification daemon template on the test's session bus. The test reads
// back the notifications the program asked for and has the service report a
// click on one of them.

const { callMethod, runOk } = require('./desktop');
const { DbusMock } = require('./dbus-mock');

const SERVICE = 'org.freedesktop.Notifications';
const SERVICE_PATH = '/org/freedesktop/Notifications';
const MOCK = 'org.freedesktop.DBus.Mock';

class MockNotificationDaemon extends DbusMock {
  static start() {
    return this.startTemplate('notification_daemon', SERVICE);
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
}

module.exports = { MockNotificationDaemon };
