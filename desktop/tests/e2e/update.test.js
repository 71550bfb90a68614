'use strict';
// A real update of a user-local install: version 1.0.4, installed the way
// a first install lays it out, finds 1.0.5 on a release server on the
// loopback interface at its launch check; the user answers the two dialogs
// (with the keyboard, through xdotool); the program downloads and verifies
// the signed archive, installs it beside itself, restarts into 1.0.5 in the
// same process, and that start reports the update verified.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');

const { ENDPOINT, PORT, installLocal, missingTools, prepareReleases } = require('./support/update_releases');

// Building the two releases (when the fixture has not) comes first.
const TEST_TIMEOUT_MS = 1_500_000;

// Serves the manifest of `release` and its archive.
function releaseServer(release) {
  const archiveName = path.basename(release.archive);
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    if (request.url === new URL(ENDPOINT).pathname) {
      response.writeHead(200, { 'content-type': 'application/json' });
      response.end(JSON.stringify(release.manifest));
    } else if (request.url === `/releases/${archiveName}`) {
      response.writeHead(200, { 'content-type': 'application/gzip' });
      fs.createReadStream(release.archive).pipe(response);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', (error) =>
      reject(new Error(`the release server cannot listen on 127.0.0.1:${PORT}: ${error.message}`)));
    server.listen(PORT, '127.0.0.1', () => resolve({ server, requests }));
  });
}

// Answers the dialog titled `title` with its default (first) button.
async function answerDialog(desktop, title) {
  const id = await desktop.eventually(
    `the "${title}" dialog`,
    async () => (await desktop.findWindows(`^${title}$`))[0],
    { timeoutMs: 60_000 },
  );
  await desktop.runOk('xdotool', ['windowfocus', '--sync', id]);
  await desktop.runOk('xdotool', ['key', '--clearmodifiers', 'Return']);
  await desktop.eventually(`the "${title}" dialog to close`, async () =>
    (await desktop.findWindows(`^${title}$`)).length === 0);
}

test('a user-local install updates itself from 1.0.4 to 1.0.5 and verifies it after the restart', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const missing = await missingTools();
  if (missing) {
    t.skip(missing);
    return;
  }
  const releases = await prepareReleases();
  // Required after the build: the launch helpers start their watchdog then.
  const { launchApp } = require('./support/app');
  const desktop = require('./support/desktop');

  const { server, requests } = await releaseServer(releases['1.0.5']);
  t.after(() => server.close());
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'quillon-e2e-update-'));
  for (const dir of ['data', 'config', 'cache']) fs.mkdirSync(path.join(home, dir));
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  await installLocal(home, releases['1.0.4'].archive, '1.0.4');
  const root = path.join(home, '.local', 'lib', 'quillon-desktop');
  assert.equal(fs.readlinkSync(path.join(root, 'current')), '1.0.4');

  const app = await launchApp({ program: path.join(home, '.local', 'bin', 'quillon-desktop'), home, label: 'quillon-desktop 1.0.4' });
  t.after(() => app.stop());
  const pid = app.pid;
  assert.match(fs.readlinkSync(`/proc/${pid}/exe`), /\/1\.0\.4\/bin\/quillon-desktop$/);

  await app.waitForLog('Running update check on launch');
  await app.waitForLog('Update available: 1.0.5', { timeoutMs: 60_000 });
  await answerDialog(desktop, 'Update Available');
  await answerDialog(desktop, 'Ready to install');

  // The same process starts again as 1.0.5 and verifies the update first.
  await app.waitForLog('Desktop update verified after restart: 1.0.5', { timeoutMs: 60_000 });
  assert.equal(app.pid, pid);
  assert.match(fs.readlinkSync(`/proc/${pid}/exe`), /\/1\.0\.5\/bin\/quillon-desktop$/);
  assert.equal(fs.readlinkSync(path.join(root, 'current')), '1.0.5');
  assert.deepEqual(fs.readdirSync(root).sort(), ['1.0.4', '1.0.5', 'current']);
  await app.waitForLog('Quillon Desktop initialized', { count: 2 });
  await app.waitForLog('No updates available (auto-check)', { timeoutMs: 60_000 });
  // Deep links start the program through the `current` link, so the next
  // switch needs no new registration.
  await app.waitForLog('Deep links registered successfully', { count: 2 });
  const handler = fs.readFileSync(
    path.join(home, 'data', 'applications', 'com.quillon.desktop.url-handler.desktop'), 'utf8');
  assert.match(handler, new RegExp(`^Exec=${root.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}/current/bin/quillon-desktop %u$`, 'm'));
  // The receipt was read and removed; the download is gone.
  const data = path.join(home, 'data', 'com.quillon.desktop');
  assert.ok(!fs.existsSync(path.join(data, 'pending-desktop-update.json')));
  assert.deepEqual(fs.readdirSync(data).filter((name) => name.startsWith('.update-')), []);
  // Two checks and one download before the restart, one check after it.
  assert.deepEqual(requests.filter((url) => url.startsWith('/releases/')).length, 1);

  const exit = await app.stop();
  assert.equal(exit.signal ?? 'SIGTERM', 'SIGTERM');
});
