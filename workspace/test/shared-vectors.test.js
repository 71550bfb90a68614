'use strict';

// The desktop app's tests check the same vectors against its C++ writer, so
// passing here means both sides produce the same digest for each operation.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { operationDigestOfText } = require('../lib/canonical');

const VECTORS_FILE = path.join(__dirname, '..', '..', 'desktop', 'tests', 'fixtures', 'operation_digest_vectors.json');

test('shared operation digest vectors', async (t) => {
  const vectors = JSON.parse(fs.readFileSync(VECTORS_FILE, 'utf8'));
  assert.ok(Array.isArray(vectors) && vectors.length > 0, 'the vector file holds a non-empty list');
  for (const vector of vectors) {
    await t.test(vector.name, () => {
      const { canonical, digest } = operationDigestOfText(vector.operation);
      assert.equal(canonical, vector.canonical);
      assert.equal(digest, vector.digest);
    });
  }
});
