'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startWorkspace } = require('../test-support/running-server');
const { SignInTokens } = require('../lib/signin-api');

const STATE = 'ab'.repeat(32);

test('a token issued for a desktop state names its user once, for that state only', async (t) => {
  const workspace = await startWorkspace(t);
  const issued = await workspace.postJson('/api/signin/token', { user: ' Ada ', desktopState: STATE });
  assert.equal(issued.status, 200, issued.text);
  assert.match(issued.json.token, /^[0-9a-f]{64}$/);

  const wrongState = await workspace.postJson('/api/signin/complete', { token: issued.json.token, desktopState: 'cd'.repeat(32) });
  assert.equal(wrongState.status, 400);
  // The wrong attempt spent it: a link is good for one try.
  const afterwards = await workspace.postJson('/api/signin/complete', { token: issued.json.token, desktopState: STATE });
  assert.equal(afterwards.status, 400);

  const again = await workspace.postJson('/api/signin/token', { user: 'Ada', desktopState: STATE.toUpperCase() });
  const completed = await workspace.postJson('/api/signin/complete', {
    token: again.json.token.toUpperCase(),
    desktopState: STATE,
  });
  assert.deepEqual([completed.status, completed.json], [200, { user: 'Ada' }]);
});

test('malformed sign-in requests are refused', async (t) => {
  const workspace = await startWorkspace(t);
  for (const body of [
    { user: '', desktopState: STATE },
    { user: 'x'.repeat(65), desktopState: STATE },
    { user: 'Ada', desktopState: 'short' },
    { user: 'Ada' },
    [],
  ]) {
    const answer = await workspace.postJson('/api/signin/token', body);
    assert.equal(answer.status, 400, JSON.stringify(body));
  }
  const unknown = await workspace.postJson('/api/signin/complete', { token: 'f'.repeat(64), desktopState: STATE });
  assert.equal(unknown.status, 400);
});

test('tokens expire after five minutes', () => {
  let now = 0;
  const tokens = new SignInTokens({ now: () => now });
  const token = tokens.issue('Ada', STATE);
  now += 5 * 60 * 1000;
  assert.equal(tokens.spend(token, STATE), null);
});

test('the login and callback pages are served at their paths', async (t) => {
  const workspace = await startWorkspace(t);
  for (const [pathname, marker] of [
    ['/login', 'id="login-form"'],
    ['/desktop-callback', 'id="signed-in-user"'],
  ]) {
    const response = await fetch(workspace.baseUrl + pathname);
    assert.equal(response.status, 200, pathname);
    assert.ok((await response.text()).includes(marker), pathname);
  }
});
