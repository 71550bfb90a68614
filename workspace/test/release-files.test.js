'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startWorkspace } = require('../test-support/running-server');

// A folder as scripts/package leaves it, with the files that must stay private.
function releasesFolder(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quillon-releases-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const folder = path.join(root, 'packages');
  fs.mkdirSync(path.join(folder, 'signing-key'), { recursive: true });
  const archive = 'quillon-desktop-1.0.5-linux-x86_64.tar.gz';
  const manifest = {
    version: '1.0.5',
    notes: 'Fixes',
    pub_date: '2026-12-15T00:00:00Z',
    platforms: { 'linux-x86_64': { url: `http://127.0.0.1/desktop/${archive}`, signature: 'untrusted comment: x\n' } },
  };
  const files = {
    'latest.json': JSON.stringify(manifest),
    [archive]: Buffer.from([0x1f, 0x8b, 0x08, 0x00, 0xff, 0x00]),
    [`${archive}.minisig`]: 'untrusted comment: signature\nRUQ...\n',
    'quillon-desktop_1.0.5_amd64.deb': '!<arch>\n',
    'signing-key/minisign.key': 'secret',
    'minisign.key': 'secret',
  };
  for (const [name, content] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), content);
  fs.writeFileSync(path.join(root, 'outside.txt'), 'outside');
  fs.symlinkSync(path.join(root, 'outside.txt'), path.join(folder, 'quillon-desktop-9.9.9-linux-x86_64.tar.gz'));
  return { folder, archive, manifest, files };
}

test('the release manifest and the signed archives are served from the releases folder', async (t) => {
  const releases = releasesFolder(t);
  const workspace = await startWorkspace(t, { updatesDir: releases.folder });

  const manifest = await workspace.rawRequest('GET', '/desktop/latest.json');
  assert.equal(manifest.status, 200);
  assert.equal(manifest.headers['content-type'], 'application/json; charset=utf-8');
  assert.deepEqual(JSON.parse(manifest.body), releases.manifest);

  const archive = await fetch(`${workspace.baseUrl}/desktop/${releases.archive}`);
  assert.equal(archive.status, 200);
  assert.deepEqual(Buffer.from(await archive.arrayBuffer()), releases.files[releases.archive]);
  const signature = await workspace.rawRequest('GET', `/desktop/${releases.archive}.minisig`);
  assert.deepEqual([signature.status, signature.body], [200, releases.files[`${releases.archive}.minisig`]]);

  const head = await workspace.rawRequest('HEAD', '/desktop/latest.json');
  assert.deepEqual([head.status, head.body], [200, '']);
  // The page still comes from the public folder.
  assert.equal((await workspace.rawRequest('GET', '/')).status, 200);
});

test('nothing else of the releases folder is served', async (t) => {
  const releases = releasesFolder(t);
  const workspace = await startWorkspace(t, { updatesDir: releases.folder });
  const refused = [
    '/desktop/minisign.key',
    '/desktop/signing-key/minisign.key',
    '/desktop/signing-key%2fminisign.key',
    '/desktop/quillon-desktop_1.0.5_amd64.deb',
    '/desktop/',
    '/desktop/../server.js',
    '/desktop/%2e%2e/outside.txt',
    // Named like an archive, but a link out of the folder.
    '/desktop/quillon-desktop-9.9.9-linux-x86_64.tar.gz',
    '/desktop/quillon-desktop-1.0.6-linux-x86_64.tar.gz',
    '/latest.json',
  ];
  for (const attempt of refused) {
    const answer = await workspace.rawRequest('GET', attempt);
    assert.equal(answer.status, 404, attempt);
    assert.ok(!answer.body.includes('secret') && !answer.body.includes('outside'), attempt);
  }
  assert.equal((await workspace.rawRequest('POST', '/desktop/latest.json')).status, 405);
});

test('without a releases folder there is no release route', async (t) => {
  const workspace = await startWorkspace(t);
  assert.equal((await workspace.rawRequest('GET', '/desktop/latest.json')).status, 404);
  assert.throws(() => require('../lib/workspace-server').createWorkspaceServer({ updatesDir: '/nonexistent/releases' }));
});
