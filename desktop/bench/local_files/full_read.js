'use strict';
// A full read of a picked file into page script (read_local_file: the file
// read, base64-encoded, delivered to the page as a string) against reading
// the same file with `cat` into `base64`, in the same run.
//
// The program is started on a page that asks to pick a file; the open
// dialog is driven with xdotool. The page then reads the file once per
// round and reports the time of each call; after each page round the
// baseline runs once (`cat file | base64 -w0 > /dev/null` under GNU time,
// which also gives its peak memory). One untimed round of each comes first.
// Printed: the medians, their ratio, and the peak resident memory (VmHWM)
// of the program's UI process and of its web process, against the
// baseline's, with the file size for scale.
//
//   node full_read.js --app <quillon-desktop> [--mib 64] [--rounds 9]
//
// Needs a display and a session bus: run it through run.sh.

const { execFile, spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const PAGE = fs.readFileSync(path.join(__dirname, 'pages', 'full-read.html'));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function parseArguments(argv) {
  const options = { mib: 64, rounds: 9 };
  for (let i = 0; i < argv.length; i += 2) {
    const [name, value] = [argv[i], argv[i + 1]];
    if (name === '--app') options.app = value;
    else if (name === '--mib') options.mib = Number(value);
    else if (name === '--rounds') options.rounds = Number(value);
    else throw new Error(`unknown option ${name}`);
  }
  if (!options.app || !(options.mib > 0) || !(options.rounds > 0)) {
    throw new Error('usage: full_read.js --app <program> [--mib N] [--rounds N]');
  }
  return options;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function run(command, args) {
  return new Promise((resolve) => {
    execFile(command, args, { encoding: 'utf8' }, (error, stdout, stderr) => resolve({ error, stdout, stderr }));
  });
}

// One baseline round: its wall time and the peak resident memory GNU time
// reports (that of the largest process of the pipe).
function baselineRound(file) {
  const start = process.hrtime.bigint();
  const result = spawnSync(
    '/usr/bin/time',
    ['-f', '%M', 'sh', '-c', 'cat "$0" | base64 -w0 > /dev/null', file],
    { encoding: 'utf8' },
  );
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (result.status !== 0) throw new Error(`baseline failed: ${result.stderr}`);
  return { ms, peakKiB: Number(result.stderr.trim().split('\n').pop()) };
}

function peakKiB(pid) {
  try {
    const match = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

// The program's descendants (its web and network processes), by /proc.
function descendants(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), { parent: Number(fields[1]), name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch {}
  }
  const found = [];
  for (const [pid, info] of parents) {
    for (let up = info.parent; up > 1; up = parents.get(up)?.parent ?? 0) {
      if (up === root) {
        found.push({ pid, name: info.name });
        break;
      }
    }
  }
  return found;
}

// The open dialog: a large visible window other than the main window, once
// the main window is up.
async function dialogWindow() {
  for (let tries = 0; tries < 150; tries += 1) {
    const { stdout: mains } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Quillon$']);
    const main = mains.split('\n').filter(Boolean)[0];
    const { stdout } = main ? await run('xdotool', ['search', '--onlyvisible', '--name', '.*']) : { stdout: '' };
    for (const id of stdout.split('\n').filter((other) => other && other !== main)) {
      const { stdout: geometry } = await run('xdotool', ['getwindowgeometry', '--shell', id]);
      const width = Number(/WIDTH=(\d+)/.exec(geometry)?.[1] ?? 0);
      const height = Number(/HEIGHT=(\d+)/.exec(geometry)?.[1] ?? 0);
      if (width * height > 200 * 200) return id;
    }
    await sleep(200);
  }
  throw new Error('the open dialog did not appear');
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quillon-bench-full-read-'));
  const file = path.join(folder, 'picked.bin');
  fs.writeFileSync(file, crypto.randomBytes(options.mib << 20));
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'quillon-bench-home-'));

  const rounds = { page: [], baseline: [] };
  let picked;
  let app;
  let uiBeforeKiB = 0;
  let failed;
  let remaining = options.rounds + 1; // the first round of each is untimed
  const server = http.createServer((request, response) => {
    if (request.method === 'GET' && request.url === '/full-read.html') {
      response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      response.end(PAGE);
      return;
    }
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      const data = JSON.parse(body || '{}');
      if (request.url === '/picked') {
        picked = data.path;
        uiBeforeKiB = peakKiB(app.pid);
      }
      if (request.url === '/failed') failed = data.error;
      if (request.url === '/read') {
        if (data.size !== options.mib << 20) failed = `read ${data.size} bytes`;
        const timed = remaining <= options.rounds;
        const base = baselineRound(file);
        if (timed) {
          rounds.page.push(data.ms);
          rounds.baseline.push(base);
        }
        remaining -= 1;
      }
      response.writeHead(200, { 'content-type': 'application/json' });
      response.end(JSON.stringify({ read: remaining > 0 && !failed }));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://localhost:${server.address().port}/full-read.html`;

  app = spawn(options.app, [], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      QUILLON_DEV_URL: url,
    },
    stdio: 'ignore',
  });
  try {
    const dialog = await dialogWindow();
    await sleep(500);
    await run('xdotool', ['windowfocus', '--sync', dialog]);
    await run('xdotool', ['key', 'ctrl+l']);
    await run('xdotool', ['type', '--delay', '10', file]);
    for (let tries = 0; picked === undefined && tries < 20; tries += 1) {
      await sleep(300);
      await run('xdotool', ['key', 'Return']);
      await sleep(700);
    }
    if (picked === undefined) throw new Error('the file was not picked');
    while (remaining > 0 && !failed) await sleep(100);
    if (failed) throw new Error(failed);

    const web = descendants(app.pid).map((child) => ({ ...child, peakKiB: peakKiB(child.pid) }));
    const ui = peakKiB(app.pid);
    const pageMs = median(rounds.page);
    const baseMs = median(rounds.baseline.map((round) => round.ms));
    const baseKiB = Math.max(...rounds.baseline.map((round) => round.peakKiB));
    const mib = (kib) => (kib / 1024).toFixed(0);
    console.log(`file: ${options.mib} MiB (base64 ${(((options.mib << 20) + 2) / 3 * 4 / 1048576).toFixed(1)} MiB), ${options.rounds} rounds, medians`);
    console.log(`read_local_file into page script: ${pageMs.toFixed(1)} ms`);
    console.log(`cat | base64 (baseline):          ${baseMs.toFixed(1)} ms`);
    console.log(`ratio: ${(pageMs / baseMs).toFixed(2)}x the baseline`);
    console.log(`peak resident memory: UI process ${mib(ui)} MiB (${mib(uiBeforeKiB)} MiB before the first read); baseline ${mib(baseKiB)} MiB`);
    for (const child of web) console.log(`  ${child.name} (pid ${child.pid}): ${mib(child.peakKiB)} MiB`);
  } finally {
    app.kill('SIGTERM');
    await new Promise((resolve) => app.once('exit', resolve));
    server.close();
    fs.rmSync(folder, { recursive: true, force: true });
    fs.rmSync(home, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
