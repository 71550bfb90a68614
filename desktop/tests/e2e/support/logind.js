'use strict';
// A stand-in for the system's login manager: python3-dbusmock's logind
// template, run on the test's session bus for one test. A program launched
// with `mock.env` (its system bus pointed at the session bus) asks this mock
// for its inhibitors, and the test reads them back with ListInhibitors.

const { callMethod } = require('./desktop');
const { DbusMock } = require('./dbus-mock');

const LOGIND = 'org.freedesktop.login1';

class MockLogind extends DbusMock {
  // The logind template answers on the system bus, which the mock and the
  // program under test find on the session bus.
  static start() {
    return this.startTemplate('logind', LOGIND, {
      env: { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS },
    });
  }

  // The environment that sends a launched program's system bus calls here.
  get env() {
    return { DBUS_SYSTEM_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS };
  }

  async inhibitors() {
    const [list] = await callMethod(LOGIND, '/org/freedesktop/login1', `${LOGIND}.Manager.ListInhibitors`);
    return list.map(([what, who, why, mode]) => ({ what, who, why, mode }));
  }
}

module.exports = { MockLogind };
