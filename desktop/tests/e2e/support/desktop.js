'use strict';
// The tools of the X display and the session bus that the tests look
// through: xdotool and xprop for windows, ImageMagick for screenshots, gdbus
// for what the application exports on the bus.

const { execFile, spawn } = require('node:child_process');

const TOOL_TIMEOUT_MS = 15_000;

function run(command, args, { timeoutMs = TOOL_TIMEOUT_MS, env } = {}) {
  return new Promise((resolve) => {
    execFile(
      command,
      args,
      { timeout: timeoutMs, env: { ...process.env, LC_ALL: 'C.UTF-8', ...env }, encoding: 'utf8' },
      (error, stdout, stderr) => {
        const code = error ? (typeof error.code === 'number' ? error.code : -1) : 0;
        resolve({ code, stdout, stderr, error });
      },
    );
  });
}

async function runOk(command, args, options) {
  const result = await run(command, args, options);
  if (result.code !== 0) {
    throw new Error(`${command} ${args.join(' ')} failed (${result.code}): ${result.stderr.trim()}`);
  }
  return result.stdout;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns something other than undefined/false.
async function eventually(what, probe, { timeoutMs = 20_000, intervalMs = 200 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await probe();
    if (last !== undefined && last !== false) return last;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(intervalMs);
  }
}

// --- Windows ---------------------------------------------------------------

async function findWindows(namePattern) {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', namePattern]);
  return stdout.split('\n').filter(Boolean);
}

// The one visible top-level window titled exactly "Quillon".
async function mainWindow({ timeoutMs = 20_000 } = {}) {
  return eventually(
    'the main window',
    async () => {
      const ids = await findWindows('^Quillon$');
      return ids.length > 0 ? ids[0] : undefined;
    },
    { timeoutMs },
  );
}

async function windowGeometry(windowId) {
  const text = await runOk('xdotool', ['getwindowgeometry', '--shell', windowId]);
  const values = Object.fromEntries(
    text
      .split('\n')
      .filter((line) => line.includes('='))
      .map((line) => line.split('='))
      .map(([key, value]) => [key, Number(value)]),
  );
  return { x: values.X, y: values.Y, width: values.WIDTH, height: values.HEIGHT };
}

async function windowProperty(windowId, property) {
  return runOk('xprop', ['-id', windowId, property]);
}

async function click(windowId, x, y) {
  await runOk('xdotool', ['mousemove', '--window', windowId, String(x), String(y)]);
  await runOk('xdotool', ['click', '1']);
}

// --- Pictures --------------------------------------------------------------

async function screenshot(file, windowId = 'root') {
  await runOk('import', ['-window', windowId, file]);
  return file;
}

// Turns every pixel of `colour` (give or take `fuzz`, e.g. '10%') white and
// every other pixel black, then asks ImageMagick for the number of white
// pixels and their bounding box.
async function findColour(file, colour, { fuzz = '0%' } = {}) {
  const out = await runOk('convert', [
    file,
    '-alpha', 'off',
    '-fuzz', fuzz,
    '-fill', 'black', '+opaque', colour,
    '-fuzz', '0%',
    '-fill', 'white', '-opaque', colour,
    '-format', '%[fx:round(mean*w*h)] %@',
    'info:',
  ]);
  const [count, box] = out.trim().split(' ');
  const pixels = Number(count);
  if (pixels === 0) return { pixels, box: null };
  const [, w, h, x, y] = box.match(/^(\d+)x(\d+)\+(-?\d+)\+(-?\d+)$/).map(Number);
  return { pixels, box: { x, y, width: w, height: h } };
}

// --- Session bus -----------------------------------------------------------

async function busNameHasOwner(name) {
  const out = await runOk('gdbus', [
    'call', '--session',
    '--dest', 'org.freedesktop.DBus',
    '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.NameHasOwner', name,
  ]);
  return out.trim() === '(true,)';
}

async function callMethod(dest, objectPath, method, ...args) {
  const out = await runOk('gdbus', [
    'call', '--session', '--dest', dest, '--object-path', objectPath, '--method', method, ...args,
  ]);
  return parseGVariant(out.trim());
}

// A reader for the text form of GVariant values that gdbus prints: tuples,
// arrays, dictionaries, variants, strings, numbers (with or without a type
// word) and booleans. Dictionaries become plain objects, tuples and arrays
// become arrays, variants become their value.
function parseGVariant(text) {
  let at = 0;
  const fail = (what) => {
    throw new Error(`cannot read GVariant text at ${at} (${what}): ${text}`);
  };
  const skipSpace = () => {
    while (at < text.length && /\s/.test(text[at])) at += 1;
  };
  const expect = (char) => {
    skipSpace();
    if (text[at] !== char) fail(`expected ${char}`);
    at += 1;
  };
  const list = (close) => {
    const items = [];
    skipSpace();
    if (text[at] === close) {
      at += 1;
      return items;
    }
    for (;;) {
      items.push(value());
      skipSpace();
      if (text[at] === ',') {
        at += 1;
        skipSpace();
        if (text[at] === close) {
          at += 1;
          return items;
        }
        continue;
      }
      expect(close);
      return items;
    }
  };
  const string = () => {
    const quote = text[at];
    at += 1;
    let out = '';
    while (text[at] !== quote) {
      if (at >= text.length) fail('unterminated string');
      if (text[at] === '\\') {
        const next = text[at + 1];
        if (next === 'u' || next === 'U') {
          const digits = next === 'u' ? 4 : 8;
          out += String.fromCodePoint(parseInt(text.slice(at + 2, at + 2 + digits), 16));
          at += 2 + digits;
          continue;
        }
        out += { n: '\n', t: '\t', r: '\r' }[next] ?? next;
        at += 2;
        continue;
      }
      out += text[at];
      at += 1;
    }
    at += 1;
    return out;
  };
  const value = () => {
    skipSpace();
    const char = text[at];
    if (char === '@') {
      // A type annotation such as "@a{sv} {}": the value follows it.
      while (at < text.length && !/\s/.test(text[at])) at += 1;
      return value();
    }
    if (char === '(') {
      at += 1;
      return list(')');
    }
    if (char === '[') {
      at += 1;
      return list(']');
    }
    if (char === '<') {
      at += 1;
      const inner = value();
      expect('>');
      return inner;
    }
    if (char === '{') {
      at += 1;
      const object = {};
      skipSpace();
      if (text[at] === '}') {
        at += 1;
        return object;
      }
      for (;;) {
        const key = value();
        expect(':');
        object[key] = value();
        skipSpace();
        if (text[at] === ',') {
          at += 1;
          continue;
        }
        expect('}');
        return object;
      }
    }
    if (char === "'" || char === '"') return string();
    const word = /^(?:(?:u?int\d+|byte|double|boolean|objectpath|signature)\s+)?([^\s,)\]}>:]+)/;
    const match = text.slice(at).match(word);
    if (!match) fail('unexpected character');
    at += match[0].length;
    const token = match[1];
    if (token === 'true') return true;
    if (token === 'false') return false;
    if (/^-?\d+(\.\d+)?(e[-+]?\d+)?$/i.test(token)) return Number(token);
    return token;
  };
  const result = value();
  skipSpace();
  if (at !== text.length) fail('trailing text');
  return result;
}

// openbox for the test's display, ended with the test `t`.
async function startWindowManager(t) {
  // --replace: a window manager a previous test left behind gives way.
  const child = spawn('openbox', ['--sm-disable', '--replace'], { stdio: 'ignore' });
  const exited = new Promise((resolve) => {
    child.once('exit', resolve);
    child.once('error', resolve);
  });
  t.after(async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await exited;
  });
  await eventually('a window manager on the display', async () =>
    (await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])).stdout.includes('window id'),
  { timeoutMs: 45_000 });
}

module.exports = {
  busNameHasOwner,
  callMethod,
  click,
  eventually,
  findColour,
  findWindows,
  mainWindow,
  startWindowManager,
  parseGVariant,
  run,
  runOk,
  screenshot,
  sleep,
  windowGeometry,
  windowProperty,
};
