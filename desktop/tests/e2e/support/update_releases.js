'use strict';
// Two releases of the real program for the update test: 1.0.4 and 1.0.5,
// built for a release server on the loopback interface and signed with a
// throwaway key made here (never stored in the checkout). With the
// packaging scripts present they build the packages; otherwise the same
// release build is made directly with CMake, installed into a staging
// folder and packed as the signed archive. Run as a script it (re)builds
// both; the test reuses what it finds.

const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const REPO = path.resolve(__dirname, '../../../..');
const BUILD_DIR = process.env.QUILLON_BUILD_DIR || path.join(REPO, 'build');
// A sibling of the build folder at the same depth as the packaging build,
// so that the compiler cache serves both. Without the packaging scripts it
// is the release build's folder, with the key, the staging trees and the
// releases inside.
const WORK = path.join(path.dirname(BUILD_DIR), 'update-e2e');
// The release server's address is compiled into both releases.
const PORT = 47315;
const ORIGIN = `http://127.0.0.1:${PORT}`;
const ENDPOINT = `${ORIGIN}/desktop/latest.json`;
const ARCH = os.arch() === 'x64' ? 'x86_64' : os.arch() === 'arm64' ? 'aarch64' : os.arch();
const VERSIONS = ['1.0.4', '1.0.5'];
const KEY_DIR = path.join(WORK, 'release-key');

function tool(command, args, options = {}) {
  return new Promise((resolve, reject) => {
    execFile(
      command,
      args,
      {
        encoding: 'utf8',
        maxBuffer: 64 * 1024 * 1024,
        env: { ...process.env, CCACHE_BASEDIR: REPO, CCACHE_NOHASHDIR: '1', ...options.env },
      },
      (error, stdout, stderr) => {
        if (error) reject(new Error(`${command} ${args.join(' ')} failed: ${stderr.trim().slice(-2000)}`));
        else resolve(stdout);
      },
    );
  });
}

async function missingTools() {
  for (const name of ['cmake', 'ninja', 'minisign', 'tar']) {
    try {
      await tool('sh', ['-c', `command -v ${name}`]);
    } catch {
      return `${name} is not installed (scripts/setup installs it)`;
    }
  }
  return undefined;
}

function hasPackagingScripts() {
  return ['package', 'install-local'].every((name) => fs.existsSync(path.join(REPO, 'scripts', name)));
}

function archiveName(version) {
  return `quillon-desktop-${version}-linux-${ARCH}.tar.gz`;
}

function outFolder(version) {
  return path.join(WORK, `release-${version}`);
}

// What a release is: its archive, the signature's text and the manifest
// that offers it.
function release(version) {
  const archive = path.join(outFolder(version), archiveName(version));
  if (!fs.existsSync(archive) || !fs.existsSync(`${archive}.minisig`)) return undefined;
  const signature = fs.readFileSync(`${archive}.minisig`, 'utf8');
  return {
    version,
    archive,
    signature,
    manifest: {
      version,
      notes: `Quillon Desktop ${version}`,
      pub_date: '2026-12-15T00:00:00Z',
      platforms: { [`linux-${ARCH}`]: { url: `${ORIGIN}/releases/${archiveName(version)}`, signature } },
    },
  };
}

async function buildWithPackagingScript(version) {
  await tool(path.join(REPO, 'scripts', 'package'), [
    '--version', version, '--endpoint', ENDPOINT, '--key-dir', KEY_DIR,
    '--out', outFolder(version), '--base-url', `${ORIGIN}/releases`,
  ]);
}

async function buildWithCMake(version) {
  fs.mkdirSync(KEY_DIR, { recursive: true, mode: 0o700 });
  const publicKey = path.join(KEY_DIR, 'minisign.pub');
  const secretKey = path.join(KEY_DIR, 'minisign.key');
  if (!fs.existsSync(publicKey)) await tool('minisign', ['-G', '-W', '-p', publicKey, '-s', secretKey]);
  const key = fs.readFileSync(publicKey).toString('base64');
  // The build folder itself, at the packaging build's depth.
  const build = WORK;
  await tool('cmake', [
    '-S', REPO, '-B', build, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=RelWithDebInfo',
    '-DQUILLON_DEV=OFF', '-DQUILLON_GUI=ON', '-DQUILLON_TESTS=OFF', '-DQUILLON_BENCH=OFF',
    '-DQUILLON_FUZZ=OFF', '-DQUILLON_SANITIZE=', `-DQUILLON_VERSION=${version}`,
    `-DQUILLON_UPDATE_ENDPOINT=${ENDPOINT}`, `-DQUILLON_UPDATE_PUBLIC_KEY=${key}`,
  ]);
  await tool('cmake', ['--build', build]);
  const staging = path.join(WORK, `staging-${version}`);
  fs.rmSync(staging, { recursive: true, force: true });
  await tool('cmake', ['--install', build, '--prefix', staging, '--strip']);
  const out = outFolder(version);
  fs.mkdirSync(out, { recursive: true });
  const archive = path.join(out, archiveName(version));
  fs.rmSync(`${archive}.minisig`, { force: true });
  await tool('tar', ['-czf', archive, '-C', staging, 'bin', 'share']);
  await tool('minisign', [
    '-S', '-s', secretKey, '-m', archive, '-t', `quillon-desktop ${version} linux-${ARCH}`,
  ]);
}

// Both releases; built when `rebuild` is set or one is missing.
async function prepareReleases({ rebuild = false } = {}) {
  const releases = {};
  for (const version of VERSIONS) {
    if (rebuild || !release(version)) {
      if (hasPackagingScripts()) await buildWithPackagingScript(version);
      else await buildWithCMake(version);
    }
    releases[version] = release(version);
    if (!releases[version]) throw new Error(`no signed archive of ${version} in ${outFolder(version)}`);
  }
  return releases;
}

// A user-local install of `archive` in `home`, as the first install lays it
// out: one folder per version, `current` linking to it, the launcher in
// ~/.local/bin.
async function installLocal(home, archive, version) {
  const env = { HOME: home, XDG_DATA_HOME: path.join(home, 'data') };
  if (hasPackagingScripts()) {
    await tool(path.join(REPO, 'scripts', 'install-local'),
      ['--public-key', path.join(KEY_DIR, 'minisign.pub'), archive], { env });
    return;
  }
  const root = path.join(home, '.local', 'lib', 'quillon-desktop');
  fs.mkdirSync(path.join(root, version), { recursive: true });
  await tool('tar', ['-xzf', archive, '-C', path.join(root, version)]);
  fs.symlinkSync(version, path.join(root, 'current'));
  fs.mkdirSync(path.join(home, '.local', 'bin'), { recursive: true });
  fs.symlinkSync('../lib/quillon-desktop/current/bin/quillon-desktop',
    path.join(home, '.local', 'bin', 'quillon-desktop'));
}

module.exports = { ENDPOINT, PORT, installLocal, missingTools, prepareReleases };

if (require.main === module) {
  missingTools()
    .then((missing) => {
      if (missing) {
        console.log(`update releases not built: ${missing}`);
        return undefined;
      }
      return prepareReleases({ rebuild: true }).then((releases) => {
        for (const { archive } of Object.values(releases)) console.log(archive);
      });
    })
    .catch((error) => {
      console.error(error.message);
      process.exit(1);
    });
}
