'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const { parseCliOptions, UsageError } = require('../lib/cli-options');

const SERVER = path.join(__dirname, '..', 'server.js');

// Starts server.js and resolves with its address once it has printed it.
async function startServerProcess(t, args, env = {}) {
  const child = spawn(process.execPath, [SERVER, ...args], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  t.after(() => child.exitCode === null && child.kill('SIGKILL'));
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  let stdout = '';
  const baseUrl = await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const match = /listening on (http:\/\/\S+?)\/\n/.exec(stdout);
      if (match) resolve(match[1]);
    });
    child.on('exit', (code) => reject(new Error(`server exited with ${code}: ${stderr}`)));
  });
  return { child, baseUrl, stderr: () => stderr };
}

test('server.js serves, honours its options and stops on SIGTERM', async (t) => {
  const server = await startServerProcess(t, ['--port', '0', '--verbose'], { QUILLON_WORKSPACE_REFUSE_TYPES: ' pty_create , file_write' });
  const health = await fetch(`${server.baseUrl}/healthz`);
  assert.deepEqual([health.status, await health.text()], [200, 'ok']);

  const post = (operation) => fetch(`${server.baseUrl}/api/desktop/operations`, { method: 'POST', body: JSON.stringify(operation) });
  assert.equal((await post({ type: 'file_write' })).status, 403);
  assert.equal((await post({ type: 'pty_create' })).status, 403);
  assert.equal((await post({ type: 'command' })).status, 200);
  assert.match(server.stderr(), /^GET \/healthz 200 /m, 'verbose logs each request');

  server.child.kill('SIGTERM');
  const [code] = await once(server.child, 'exit');
  assert.equal(code, 0);
});

test('command-line options', () => {
  const defaults = parseCliOptions([], {});
  assert.deepEqual(defaults, { port: 3000, host: '127.0.0.1', verbose: false, testPolicy: false, updatesDir: null, help: false });
  assert.equal(parseCliOptions([], { PORT: '4100' }).port, 4100);
  assert.deepEqual(parseCliOptions(['--port=0', '--host', 'localhost', '--test-policy'], { PORT: '4100' }), {
    port: 0, host: 'localhost', verbose: false, testPolicy: true, updatesDir: null, help: false,
  });
  assert.equal(parseCliOptions(['--updates-dir', '/srv/releases'], {}).updatesDir, '/srv/releases');
  assert.equal(parseCliOptions([], { QUILLON_WORKSPACE_UPDATES_DIR: '/srv/env' }).updatesDir, '/srv/env');
  const refused = [['--port', 'x'], ['--port', '70000'], ['--port'], ['--host', '0.0.0.0'], ['--host', 'example.com'], ['--bogus']];
  for (const argv of refused) {
    assert.throws(() => parseCliOptions(argv, {}), UsageError, argv.join(' '));
  }
});
