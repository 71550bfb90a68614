'use strict';
// Starting and stopping the real program. Each launch gets a fresh home
// folder (HOME and the XDG folders), its output is collected line by line so
// tests can wait for log texts, and every process started here is killed
// when the test process ends, whatever happened.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { busNameHasOwner, eventually } = require('./desktop');

// CTest names the build folder; run by hand, the suite uses the one at the
// top of the checkout.
const BUILD_DIR = process.env.QUILLON_BUILD_DIR || path.resolve(__dirname, '../../../../build');
const PROGRAM = path.join(BUILD_DIR, 'bin', 'quillon-desktop');
const APPLICATION_ID = 'com.quillon.desktop';
const DEFAULT_WAIT_MS = 25_000;
const GRACE_MS = 5_000;
const LAUNCH_MARKER = 'QUILLON_E2E_LAUNCH';
let launches = 0;

const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

// Every wait in these tests has its own timeout, so a test file that is
// still alive after this long is stuck on something unforeseen. Rather than
// leave the whole run to the CTest timeout with nothing to show, end it and
// say what was still pending.
const FILE_WATCHDOG_MS = 240_000;
setTimeout(() => {
  process._rawDebug(
    `e2e watchdog: ${path.basename(require.main?.filename ?? 'test file')} still running after ` +
      `${FILE_WATCHDOG_MS} ms; pending: ${process.getActiveResourcesInfo().join(', ')}`,
  );
  process.exit(1);
}, FILE_WATCHDOG_MS).unref();

class AppProcess {
  constructor(child, marker, home, ownsHome, label) {
    this.child = child;
    this.marker = marker;
    this.home = home;
    this.ownsHome = ownsHome;
    this.label = label;
    this.output = '';
    this.waiters = [];
    this.exit = null;
    running.add(child);
    for (const stream of [child.stdout, child.stderr]) {
      stream.setEncoding('utf8');
      stream.on('data', (text) => {
        this.output += text;
        for (const waiter of [...this.waiters]) waiter();
      });
    }
    this.exited = new Promise((resolve) => {
      child.on('exit', (code, signal) => {
        running.delete(child);
        this.exit = { code, signal };
        for (const waiter of [...this.waiters]) waiter();
        resolve(this.exit);
      });
    });
  }

  get pid() {
    return this.child.pid;
  }

  lines() {
    return this.output.split('\n').filter(Boolean);
  }

  // Log lines look like "<time> <level> <target>: <message>"; a string
  // pattern matches the message exactly, a RegExp matches anywhere in the line.
  findLogs(pattern) {
    return this.lines().filter((line) =>
      typeof pattern === 'string' ? line.endsWith(`: ${pattern}`) : pattern.test(line),
    );
  }

  findLog(pattern) {
    return this.findLogs(pattern)[0];
  }

  // Resolves with the `count`th line that matches.
  waitForLog(pattern, { count = 1, timeoutMs = DEFAULT_WAIT_MS } = {}) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const lines = this.findLogs(pattern);
        if (lines.length >= count) {
          finish();
          resolve(lines[count - 1]);
        } else if (this.exit) {
          finish();
          reject(new Error(`${this.label} exited (${JSON.stringify(this.exit)}) before logging ${pattern}`));
        }
      };
      const timer = setTimeout(() => {
        finish();
        reject(new Error(`${this.label} did not log ${pattern} (${count} times) within ${timeoutMs} ms`));
      }, timeoutMs);
      const finish = () => {
        clearTimeout(timer);
        this.waiters = this.waiters.filter((other) => other !== check);
      };
      this.waiters.push(check);
      check();
    });
  }

  // Resolves with { code, signal }; fails (without killing) after timeoutMs.
  async waitForExit({ timeoutMs = DEFAULT_WAIT_MS } = {}) {
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(
        () => reject(new Error(`${this.label} still running after ${timeoutMs} ms`)),
        timeoutMs,
      );
    });
    try {
      return await Promise.race([this.exited, timeout]);
    } finally {
      clearTimeout(timer);
    }
  }

  signal(name) {
    if (!this.exit) this.child.kill(name);
  }

  // Always ends the process: SIGTERM, then SIGKILL after a grace period.
  async stop() {
    if (!this.exit) {
      this.child.kill('SIGTERM');
      let timer;
      const graceful = await Promise.race([
        this.exited.then(() => true),
        new Promise((resolve) => {
          timer = setTimeout(() => resolve(false), GRACE_MS);
        }),
      ]);
      clearTimeout(timer);
      if (!graceful) {
        this.child.kill('SIGKILL');
        await this.exited;
      }
    }
    // The web view's helper processes inherit the output pipes and may
    // outlive the program for a moment, still writing into the home folder;
    // nothing they say matters any more, but the next test must not find
    // them running.
    this.child.stdout.destroy();
    this.child.stderr.destroy();
    await endHelpers(this.marker);
    if (this.ownsHome) removeHome(this.home);
    return this.exit;
  }
}

// The processes whose environment has `name` set to `value`. Every launch
// carries a marker there, which the web view's helper processes inherit;
// that finds them after the program is gone and they have been handed to
// another parent. Tests mark the commands they run the same way.
function processesWithVariable(name, value) {
  const needle = `\0${name}=${value}\0`;
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const environment = `\0${fs.readFileSync(`/proc/${entry}/environ`, 'latin1')}`;
      if (environment.includes(needle)) found.push(Number(entry));
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return found;
}

async function endHelpers(marker) {
  const deadline = Date.now() + GRACE_MS;
  let left = processesWithVariable(LAUNCH_MARKER, marker);
  while (left.length > 0 && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    left = processesWithVariable(LAUNCH_MARKER, marker);
  }
  for (const pid of left) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
}

// Those helper processes may still be writing their caches while the
// folder goes; a folder that cannot be removed is left behind in /tmp.
function removeHome(home) {
  try {
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  } catch (error) {
    process._rawDebug(`e2e: could not remove ${home}: ${error.message}`);
  }
}

function freshHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'quillon-e2e-'));
  for (const dir of ['data', 'config', 'cache']) fs.mkdirSync(path.join(home, dir));
  return home;
}

// Starts the program (`program`, by default the build's own). With `primary` (the default) it first waits until no
// earlier instance holds the application's name on the bus (a launch would
// otherwise be forwarded to a dying instance), then waits until the program
// has finished starting up. A later launch of the same user passes the
// first one's `home`; `cwd` is the program's working folder (the test's by
// default).
async function launchApp({
  program = PROGRAM,
  url,
  args = [],
  env = {},
  primary = true,
  home,
  label = 'quillon-desktop',
  cwd,
} = {}) {
  if (primary) {
    await eventually(
      'the previous instance to leave the bus',
      async () => !(await busNameHasOwner(APPLICATION_ID)),
      { timeoutMs: 15_000 },
    );
  }
  const ownsHome = home === undefined;
  if (ownsHome) home = freshHome();
  const marker = `${process.pid}-${(launches += 1)}`;
  const child = spawn(program, args, {
    cwd,
    env: {
      ...process.env,
      [LAUNCH_MARKER]: marker,
      HOME: home,
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      ...(url === undefined ? {} : { QUILLON_DEV_URL: url }),
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const app = new AppProcess(child, marker, home, ownsHome, label);
  await new Promise((resolve, reject) => {
    child.once('spawn', resolve);
    child.once('error', reject);
  });
  if (primary) {
    try {
      await app.waitForLog('Quillon Desktop initialized');
    } catch (error) {
      await app.stop();
      error.message += `\n--- output of ${label} ---\n${app.output}`;
      throw error;
    }
  }
  return app;
}

module.exports = { APPLICATION_ID, AppProcess, BUILD_DIR, PROGRAM, launchApp, processesWithVariable };
