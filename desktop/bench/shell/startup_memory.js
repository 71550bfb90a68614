'use strict';
// Start-up time and memory of the application against a bare GTK + WebKitGTK
// window program, measured in the same run.
//
// Start-up is the time from spawning the program to the moment the first
// page's load event reaches our server (the page posts to /loaded from its
// load handler); the processor time the program and its helpers used until
// then comes with it. Memory is the PSS (/proc/<pid>/smaps_rollup) of the UI
// process and of its WebKit child processes, a few seconds after the load.
// Runs alternate between the two programs, each in a fresh home folder;
// one untimed run of each comes first. Medians are printed.
//
//   node startup_memory.js --app <quillon-desktop> --bare <shell_bare_window> [--runs N]
//
// Needs a display and a session bus: run it through run.sh.

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const PAGE = fs.readFileSync(path.join(__dirname, 'pages', 'startup.html'));
const LOAD_TIMEOUT_MS = 60_000;
const EXIT_TIMEOUT_MS = 10_000;
// Long enough for the page's first paint and the collection that follows a
// load to be over, so both programs are measured at rest.
const SETTLE_MS = 3_000;

function parseArguments(argv) {
  const options = { runs: 9 };
  for (let i = 0; i < argv.length; i += 2) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`${name} needs a value`);
    if (name === '--app') options.app = value;
    else if (name === '--bare') options.bare = value;
    else if (name === '--runs') options.runs = Number(value);
    else throw new Error(`unknown option ${name}`);
  }
  if (!options.app || !options.bare || !(options.runs > 0)) {
    throw new Error('usage: startup_memory.js --app <program> --bare <program> [--runs N]');
  }
  return options;
}

// Serves the page on 127.0.0.1 and ::1 with one port ("localhost" may be
// either) and resolves the waiter of the current run when the page reports.
async function startServer() {
  const state = { waiter: null };
  const handle = (request, response) => {
    if (request.method === 'GET' && request.url === '/startup.html') {
      response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      response.end(PAGE);
      return;
    }
    if (request.method === 'POST' && request.url === '/loaded') {
      const at = process.hrtime.bigint();
      let body = '';
      request.on('data', (chunk) => { body += chunk; });
      request.on('end', () => {
        response.writeHead(204);
        response.end();
        if (state.waiter) state.waiter({ at, report: JSON.parse(body) });
      });
      return;
    }
    response.writeHead(404);
    response.end();
  };
  const listen = (host, port) => new Promise((resolve, reject) => {
    const server = http.createServer(handle);
    server.once('error', reject);
    server.listen(port, host, () => resolve(server));
  });
  for (let attempt = 0; attempt < 10; attempt += 1) {
    const v4 = await listen('127.0.0.1', 0);
    const { port } = v4.address();
    try {
      const v6 = await listen('::1', port);
      return { state, port, servers: [v4, v6] };
    } catch (error) {
      if (error.code === 'EADDRNOTAVAIL' || error.code === 'EAFNOSUPPORT') {
        return { state, port, servers: [v4] };
      }
      await new Promise((resolve) => v4.close(resolve));
    }
  }
  throw new Error('no loopback port free on both 127.0.0.1 and ::1');
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function parentOf(pid) {
  try {
    // The command name is in parentheses and may hold spaces: the fields
    // after the last ')' are state, then the parent's id.
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return -1;
  }
}

function descendants(root) {
  const pids = fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number);
  const found = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const pid of pids) {
      if (!found.has(pid) && found.has(parentOf(pid))) {
        found.add(pid);
        grew = true;
      }
    }
  }
  found.delete(root);
  return [...found];
}

const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

// Processor time the program and its helpers have used so far, in ms: less
// sensitive than the wall clock to other work on the machine.
function processorMs(root) {
  let ticks = 0;
  for (const pid of [root, ...descendants(root)]) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);  // utime, stime
    } catch {
      // Gone between the listing and the read.
    }
  }
  return (ticks / CLOCK_TICKS) * 1000;
}

function pssKiB(pid) {
  const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const line = rollup.split('\n').find((text) => text.startsWith('Pss:'));
  return Number(line.split(/\s+/)[1]);
}

function commandName(pid) {
  return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
}

// PSS of the program and its WebKit helpers, in MiB. The kernel cuts names
// to 15 characters: WebKitWebProces, WebKitNetworkPr.
function memory(pid) {
  const figures = { ui: pssKiB(pid) / 1024, web: 0, network: 0, other: 0 };
  for (const child of descendants(pid)) {
    try {
      const name = commandName(child);
      const pss = pssKiB(child) / 1024;
      if (name.startsWith('WebKitWebProces')) figures.web += pss;
      else if (name.startsWith('WebKitNetworkPr')) figures.network += pss;
      else figures.other += pss;
    } catch {
      // Gone between the listing and the read.
    }
  }
  figures.total = figures.ui + figures.web + figures.network + figures.other;
  return figures;
}

async function stop(child, exited) {
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), EXIT_TIMEOUT_MS);
  await exited;
  clearTimeout(timer);
}

async function measure(server, kind, options) {
  const url = `http://localhost:${server.port}/startup.html`;
  const home = fs.mkdtempSync(path.join(os.tmpdir(), `quillon-startup-${kind}-`));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_STATE_HOME: path.join(home, '.local', 'state'),
  };
  let command;
  let args;
  if (kind === 'app') {
    [command, args] = [options.app, []];
    env.QUILLON_DEV_URL = url;
  } else {
    [command, args] = [options.bare, [url]];
  }
  const loaded = new Promise((resolve, reject) => {
    server.state.waiter = resolve;
    setTimeout(() => reject(new Error(`${kind}: no load report in ${LOAD_TIMEOUT_MS} ms`)),
               LOAD_TIMEOUT_MS).unref();
  });
  let output = '';
  const started = process.hrtime.bigint();
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.on('data', (text) => { output += text; });
  child.stderr.on('data', (text) => { output += text; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  try {
    const { at, report } = await Promise.race([
      loaded,
      exited.then((code) => { throw new Error(`${kind} exited (${code}) before loading:\n${output}`); }),
    ]);
    const expected = kind === 'app' ? 'object' : 'undefined';
    if (report.bridge !== expected) {
      throw new Error(`${kind}: page API is ${report.bridge}, expected ${expected}`);
    }
    const cpuMs = processorMs(child.pid);
    await sleep(SETTLE_MS);
    return { startupMs: Number(at - started) / 1e6, cpuMs, ...memory(child.pid) };
  } finally {
    server.state.waiter = null;
    await stop(child, exited);
    fs.rmSync(home, { recursive: true, force: true });
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const server = await startServer();
  const results = { app: [], bare: [] };
  try {
    for (let run = 0; run <= options.runs; run += 1) {
      for (const kind of ['app', 'bare']) {
        const figures = await measure(server, kind, options);
        if (run > 0) results[kind].push(figures);
      }
    }
  } finally {
    for (const listening of server.servers) listening.close();
  }

  const rows = [
    ['start-up to page load (ms)', 'startupMs'],
    ['processor time to page load (ms)', 'cpuMs'],
    ['PSS UI process (MiB)', 'ui'],
    ['PSS WebKitWebProcess (MiB)', 'web'],
    ['PSS WebKitNetworkProcess (MiB)', 'network'],
    ['PSS other children (MiB)', 'other'],
    ['PSS whole program (MiB)', 'total'],
  ];
  console.log(`Start-up and memory: medians of ${options.runs} runs of each program, whole processes`);
  console.log(`  ${'figure'.padEnd(32)} ${'app'.padStart(9)} ${'bare'.padStart(9)} ${'ratio'.padStart(7)}`);
  for (const [label, key] of rows) {
    const app = median(results.app.map((figures) => figures[key]));
    const bare = median(results.bare.map((figures) => figures[key]));
    const ratio = bare > 0 ? (app / bare).toFixed(2) : '-';
    console.log(`  ${label.padEnd(32)} ${app.toFixed(1).padStart(9)} ${bare.toFixed(1).padStart(9)} ${ratio.padStart(7)}`);
  }
  const byRun = results.app.map((app, run) => (app.startupMs / results.bare[run].startupMs).toFixed(2));
  console.log(`  start-up ratio by run            ${byRun.join(' ')}`);
  console.log('  (target: app / bare within 1.10 for start-up and PSS)');
}

main().catch((error) => {
  console.error(`startup_memory: ${error.message}`);
  process.exit(1);
});
