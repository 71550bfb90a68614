'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { startWorkspace } = require('../test-support/running-server');
const { OperationPolicy } = require('../lib/operation-policy');

const sha256 = (text) => crypto.createHash('sha256').update(text, 'utf8').digest('hex');
const COMMAND = { type: 'command', commandId: 'c1', command: 'ls -la', cwd: '/tmp' };

async function issue(workspace, operation = COMMAND) {
  const answer = await workspace.postJson('/api/desktop/operations', operation);
  assert.equal(answer.status, 200, answer.text);
  return answer.json;
}

function approve(workspace, id, digest) {
  return workspace.postJson('/api/desktop/authorized-operation', { digest, id });
}

test('an issued identifier approves its digest exactly once', async (t) => {
  const workspace = await startWorkspace(t);
  const { authorizationId, digest } = await issue(workspace);
  assert.match(authorizationId, /^[0-9a-f]{64}$/);
  assert.equal(digest, sha256('{"command":"ls -la","commandId":"c1","cwd":"/tmp","type":"command"}'));

  const first = await approve(workspace, authorizationId, digest);
  assert.deepEqual([first.status, first.json], [200, { approved: true }]);
  const second = await approve(workspace, authorizationId, digest);
  assert.deepEqual([second.status, second.json], [200, { approved: false }]);
});

test('approval requires the identifier and digest that belong together', async (t) => {
  const workspace = await startWorkspace(t);
  const a = await issue(workspace);
  const b = await issue(workspace, { type: 'command', command: 'pwd' });
  assert.notEqual(a.authorizationId, b.authorizationId);

  const refused = [
    ['digest of another operation', a.authorizationId, b.digest],
    ['digest in upper case', a.authorizationId, a.digest.toUpperCase()],
    ['unknown identifier', crypto.randomBytes(32).toString('hex'), a.digest],
    ['empty identifier', '', a.digest],
  ];
  for (const [name, id, digest] of refused) {
    const answer = await approve(workspace, id, digest);
    assert.deepEqual([answer.status, answer.json], [200, { approved: false }], name);
  }
  // A refused attempt does not use the identifier up.
  assert.deepEqual((await approve(workspace, a.authorizationId, a.digest)).json, { approved: true });
});

test('an identifier is accepted in upper case, as the desktop app passes it on', async (t) => {
  const workspace = await startWorkspace(t);
  const { authorizationId, digest } = await issue(workspace);
  const answer = await approve(workspace, authorizationId.toUpperCase(), digest);
  assert.deepEqual(answer.json, { approved: true });
});

test('digests come from the raw operation text, not from JSON.parse', async (t) => {
  const workspace = await startWorkspace(t);
  // JSON.parse would round the integer and turn 1.0 into 1.
  const body = '{"type":"command","n":18446744073709551615,"f":1.0,"authorizationId":"ff","operationChannel":"x"}';
  const { digest } = await issue(workspace, body);
  assert.equal(digest, sha256('{"f":1.0,"n":18446744073709551615,"type":"command"}'));
});

test('the policy refuses chosen operations', async (t) => {
  const workspace = await startWorkspace(t, { policy: new OperationPolicy({ refuseTypes: ['pty_create'] }) });
  const refused = await workspace.postJson('/api/desktop/operations', { type: 'pty_create', cols: 80 });
  assert.deepEqual([refused.status, refused.json], [403, { error: 'Operation refused by policy' }]);
  await issue(workspace, { type: 'command', command: 'rm -rf build' });

  const notMounted = await workspace.postJson('/api/desktop/policy', { refuseTypes: [] });
  assert.equal(notMounted.status, 404, 'the policy endpoint exists only for tests');
});

test('tests can change the policy when the server allows it', async (t) => {
  const workspace = await startWorkspace(t, { testPolicy: true });
  const set = await workspace.postJson('/api/desktop/policy', { refuseTypes: ['file_write'], refuseCommandsMatching: '^rm\\b' });
  assert.equal(set.status, 200, set.text);

  const cases = [
    [{ type: 'file_write', path: 'a', content: 'x' }, 403],
    [{ type: 'command', command: 'rm -rf /' }, 403],
    [{ type: 'command', command: 'echo rm' }, 200],
    [{ type: 'file_read', path: 'a' }, 200],
  ];
  for (const [operation, status] of cases) {
    const answer = await workspace.postJson('/api/desktop/operations', operation);
    assert.equal(answer.status, status, JSON.stringify(operation));
  }

  const invalid = [{ refuseTypes: 'command' }, { refuseCommandsMatching: '(' }, []];
  for (const rules of invalid) {
    assert.equal((await workspace.postJson('/api/desktop/policy', rules)).status, 400, JSON.stringify(rules));
  }
  // The rules set before an invalid update stay in force.
  assert.equal((await workspace.postJson('/api/desktop/operations', { type: 'file_write' })).status, 403);
});

test('malformed bodies are answered with 400', async (t) => {
  const workspace = await startWorkspace(t);
  const operations = ['', 'not json', '[1,2]', '"command"', 'null', '{"a":"\\ud800"}', Buffer.from([0x7b, 0xff, 0x7d])];
  for (const body of operations) {
    const answer = await workspace.postJson('/api/desktop/operations', body);
    assert.equal(answer.status, 400, `operation body ${JSON.stringify(String(body))}`);
  }
  const approvals = ['', '{', '[]', '"x"', '{"id":"ab"}', '{"digest":"ab"}', '{"digest":1,"id":"ab"}', '{"digest":"ab","id":null}'];
  for (const body of approvals) {
    const answer = await workspace.postJson('/api/desktop/authorized-operation', body);
    assert.deepEqual([answer.status, answer.json], [400, { approved: false }], `approval body ${body}`);
  }
});

test('bodies over 1 MiB are refused with 413', async (t) => {
  const workspace = await startWorkspace(t);
  const big = JSON.stringify({ type: 'command', command: 'x'.repeat(1024 * 1024) });
  const issued = await workspace.postJson('/api/desktop/operations', big);
  assert.equal(issued.status, 413);
  const approval = await workspace.postJson('/api/desktop/authorized-operation', JSON.stringify({ digest: 'a', id: 'b'.repeat(1024 * 1024) }));
  assert.deepEqual([approval.status, approval.json], [413, { approved: false }]);
  const streamed = await workspace.postChunked('/api/desktop/operations', ['{"type":"command","command":"', 'y'.repeat(700 * 1024), 'z'.repeat(700 * 1024), '"}']);
  assert.equal(streamed.status, 413, 'a body without a declared length is cut off too');
  // The server is still serving afterwards.
  await issue(workspace);
});

test('only the desktop app and same-origin pages reach the approval endpoints', async (t) => {
  const workspace = await startWorkspace(t);
  const sameOrigin = { origin: `http://127.0.0.1:${workspace.port}` };
  const { authorizationId, digest } = await issue(workspace);

  const foreign = await workspace.postJson('/api/desktop/authorized-operation', { digest, id: authorizationId }, { origin: 'https://evil.example' });
  assert.equal(foreign.status, 403);
  assert.equal((await workspace.postJson('/api/desktop/operations', COMMAND, { origin: 'null' })).status, 403);

  const own = await workspace.postJson('/api/desktop/authorized-operation', { digest, id: authorizationId }, sameOrigin);
  assert.deepEqual(own.json, { approved: true }, 'the foreign attempt did not use the identifier up');
  assert.equal(own.headers.get('access-control-allow-origin'), null);

  const get = await workspace.rawRequest('GET', '/api/desktop/operations');
  assert.equal(get.status, 405);
});
