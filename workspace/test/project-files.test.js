'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startWorkspace } = require('../test-support/running-server');
const { operationDigestOfText } = require('../lib/canonical');
const { OperationPolicy } = require('../lib/operation-policy');

// The page module is an ES module without imports; it is loaded from its
// source text as the browser would load it.
async function loadProjectFiles() {
  const source = fs.readFileSync(path.join(__dirname, '../public/lib/project-files.js'), 'utf8');
  return import(`data:text/javascript;base64,${Buffer.from(source).toString('base64')}`);
}

test('paths and line ranges from the panel inputs', async () => {
  const { joinPath, lineRange } = await loadProjectFiles();
  assert.equal(joinPath('/home/me/project', 'a.txt'), '/home/me/project/a.txt');
  assert.equal(joinPath('/home/me/project/', 'a.txt'), '/home/me/project/a.txt');
  assert.equal(joinPath('C:\\proj', 'a.txt'), 'C:\\proj\\a.txt');
  assert.equal(joinPath('C:\\proj\\', 'a.txt'), 'C:\\proj\\a.txt');

  const ranges = [
    ['', '', null],
    [' ', '', null],
    ['5', '', [5]],
    ['2', '9', [2, 9]],
    ['', '3', [1, 3]],
  ];
  for (const [start, end, expected] of ranges) assert.deepEqual(lineRange(start, end), expected, `${start}-${end}`);
  for (const [start, end] of [['0', ''], ['x', ''], ['1.5', ''], ['1', '-2']]) {
    assert.throws(() => lineRange(start, end), RangeError, `${start}-${end}`);
  }
});

test('each operation is approved, then invoked with exactly the approved message', async () => {
  const { ProjectFiles, FILE_COMMAND, MAX_RESULT_BYTES } = await loadProjectFiles();
  const approved = [];
  const invoked = [];
  const answers = {
    file_list: [{ name: 'b.txt' }, { name: 'a.txt' }],
    file_stat: { kind: 'file', path: '/p/a.txt', sizeBytes: 3 },
    file_read: { content: 'x' },
    file_write: { ok: true },
  };
  const files = new ProjectFiles({
    approve: async (message) => {
      approved.push(message);
      return `id-${approved.length}`;
    },
    invoke: async (command, args) => {
      invoked.push([command, args]);
      return answers[args.message.type];
    },
  });

  assert.deepEqual(await files.list('/p'), ['a.txt', 'b.txt']);
  assert.deepEqual(await files.stat('/p/a.txt'), answers.file_stat);
  await files.read('/p/a.txt', [2, 4]);
  await files.read('/p/a.txt');
  await files.save('/p/a.txt', 'new', '/p');

  assert.deepEqual(approved, [
    { type: 'file_list', path: '/p' },
    { type: 'file_stat', path: '/p/a.txt' },
    { type: 'file_read', path: '/p/a.txt', maxResultBytes: MAX_RESULT_BYTES, range: [2, 4] },
    { type: 'file_read', path: '/p/a.txt', maxResultBytes: MAX_RESULT_BYTES },
    { type: 'file_write', path: '/p/a.txt', content: 'new', allowedRoot: '/p' },
  ]);
  assert.deepEqual(
    invoked.map(([command, args]) => [command, args.authorizationId, args.message]),
    approved.map((message, i) => [FILE_COMMAND, `id-${i + 1}`, message]),
  );
});

test('the workspace server issues file operations the desktop app can confirm', async (t) => {
  const { requestApproval } = await loadProjectFiles();
  const workspace = await startWorkspace(t);
  const fetchFromServer = (url, options) => fetch(workspace.baseUrl + url, options);
  const message = { type: 'file_write', path: '/p/a.txt', content: 'héllo\n', allowedRoot: '/p' };
  const id = await requestApproval(message, fetchFromServer);
  assert.match(id, /^[0-9a-f]{64}$/);
  // What the desktop app computes from the message it received.
  const { digest } = operationDigestOfText(JSON.stringify(message));
  const answer = await workspace.postJson('/api/desktop/authorized-operation', { digest, id });
  assert.deepEqual(answer.json, { approved: true });
});

test('a refused operation rejects with the server error', async (t) => {
  const { requestApproval } = await loadProjectFiles();
  const workspace = await startWorkspace(t, { policy: new OperationPolicy({ refuseTypes: ['file_remove'] }) });
  const fetchFromServer = (url, options) => fetch(workspace.baseUrl + url, options);
  await assert.rejects(requestApproval({ type: 'file_remove', path: '/p' }, fetchFromServer), (error) => {
    assert.equal(error, 'Operation refused by policy');
    return true;
  });
});
