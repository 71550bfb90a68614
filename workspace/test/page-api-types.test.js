'use strict';
// The TypeScript declarations of the page API (types/quillon.d.ts) compile
// under strict settings, accept the API as pages use it and refuse unknown
// commands and missing arguments (types/usage-check.ts).

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { test } = require('node:test');

const root = path.resolve(__dirname, '..');

test('the page API declarations type-check with tsc --noEmit', () => {
  const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
  let output = '';
  try {
    output = execFileSync(process.execPath, [tsc, '--noEmit', '-p', path.join(root, 'types')], {
      encoding: 'utf8',
    });
  } catch (error) {
    assert.fail(`tsc reported errors:\n${error.stdout}${error.stderr}`);
  }
  assert.equal(output.trim(), '');
});
