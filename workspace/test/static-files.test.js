'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startWorkspace } = require('../test-support/running-server');

test('workspace files are served with their content types', async (t) => {
  const workspace = await startWorkspace(t);
  const cases = [
    ['/', 'text/html; charset=utf-8', 'id="bridge-status"'],
    ['/index.html', 'text/html; charset=utf-8', '<title>Quillon</title>'],
    ['/app.js', 'text/javascript; charset=utf-8', 'dataset.ready'],
    ['/features/desktop-panel.js', 'text/javascript; charset=utf-8', 'get_command_stdin_support'],
    ['/style.css', 'text/css; charset=utf-8', '--accent'],
    ['/healthz', 'text/plain; charset=utf-8', 'ok'],
  ];
  for (const [urlPath, type, excerpt] of cases) {
    const answer = await workspace.rawRequest('GET', urlPath);
    assert.equal(answer.status, 200, urlPath);
    assert.equal(answer.headers['content-type'], type, urlPath);
    assert.ok(answer.body.includes(excerpt), `${urlPath} holds ${excerpt}`);
  }
  const head = await workspace.rawRequest('HEAD', '/');
  assert.equal(head.status, 200);
  assert.equal(head.body, '');
});

test('paths outside the public folder are never served', async (t) => {
  const workspace = await startWorkspace(t);
  const attempts = [
    '/../server.js',
    '/../../workspace/server.js',
    '/features/../../server.js',
    '/..%2fserver.js',
    '/%2e%2e/server.js',
    '/%2e%2e%2f%2e%2e%2fworkspace%2fpackage.json',
    '/..%5cserver.js',
    '/%00index.html',
    '/%E0%A4%A',
    '/features/',
    '/missing.html',
  ];
  for (const attempt of attempts) {
    const answer = await workspace.rawRequest('GET', attempt);
    assert.equal(answer.status, 404, attempt);
    assert.ok(!answer.body.includes('require('), `${attempt} leaked source`);
  }
  assert.equal((await workspace.rawRequest('POST', '/index.html')).status, 405);
});

test('a symbolic link out of the public folder is not followed', async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quillon-static-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const publicDir = path.join(root, 'public');
  fs.mkdirSync(publicDir);
  fs.writeFileSync(path.join(root, 'secret.txt'), 'secret');
  fs.writeFileSync(path.join(publicDir, 'page.txt'), 'page');
  fs.symlinkSync(path.join(root, 'secret.txt'), path.join(publicDir, 'link.txt'));
  fs.symlinkSync(path.join(publicDir, 'page.txt'), path.join(publicDir, 'inner-link.txt'));

  const workspace = await startWorkspace(t, { publicDir });
  assert.equal((await workspace.rawRequest('GET', '/link.txt')).status, 404);
  const inner = await workspace.rawRequest('GET', '/inner-link.txt');
  assert.deepEqual([inner.status, inner.body], [200, 'page']);
});

test('the terminal emulator is served from its package, and nothing else of node_modules', async (t) => {
  const workspace = await startWorkspace(t);
  const cases = [
    ['/vendor/xterm/xterm.mjs', 'text/javascript; charset=utf-8', 'Terminal'],
    ['/vendor/xterm/addon-fit.mjs', 'text/javascript; charset=utf-8', 'FitAddon'],
    ['/vendor/xterm/xterm.css', 'text/css; charset=utf-8', '.xterm'],
    ['/features/terminal.js', 'text/javascript; charset=utf-8', 'execute_authorized_pty_input'],
  ];
  for (const [urlPath, type, excerpt] of cases) {
    const answer = await workspace.rawRequest('GET', urlPath);
    assert.equal(answer.status, 200, urlPath);
    assert.equal(answer.headers['content-type'], type, urlPath);
    assert.ok(answer.body.includes(excerpt), `${urlPath} holds ${excerpt}`);
  }
  for (const urlPath of [
    '/vendor/xterm/package.json',
    '/vendor/xterm/../xterm/package.json',
    '/vendor/xterm/xterm/lib/xterm.mjs',
    '/vendor/other.js',
    '/node_modules/@xterm/xterm/lib/xterm.mjs',
  ]) {
    const answer = await workspace.rawRequest('GET', urlPath);
    assert.equal(answer.status, 404, urlPath);
  }
});
