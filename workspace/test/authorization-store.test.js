'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { AuthorizationStore } = require('../lib/authorization-store');

function storeWithClock(options) {
  const clock = { now: 0 };
  const store = new AuthorizationStore({ ...options, now: () => clock.now });
  return { store, clock };
}

test('identifiers expire', () => {
  const { store, clock } = storeWithClock({ ttlMs: 1000 });
  const early = store.issue('d1');
  clock.now = 500;
  const late = store.issue('d2');
  clock.now = 1000;
  assert.equal(store.approve(early, 'd1'), false, 'expired at its deadline');
  assert.equal(store.approve(late, 'd2'), true, 'still valid before its own deadline');
});

test('the oldest identifiers are dropped beyond the bound', () => {
  const { store } = storeWithClock({ maxOutstanding: 3 });
  const ids = ['d0', 'd1', 'd2', 'd3', 'd4'].map((digest) => store.issue(digest));
  assert.equal(store.size, 3);
  assert.equal(store.approve(ids[0], 'd0'), false);
  assert.equal(store.approve(ids[1], 'd1'), false);
  assert.equal(store.approve(ids[4], 'd4'), true);
  assert.equal(store.approve(ids[2], 'd2'), true);
});
