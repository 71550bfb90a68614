'use strict';

// Serves the desktop app's releases as scripts/package leaves them in its
// output folder: the release manifest at /desktop/latest.json and the signed
// archives beside it at /desktop/<archive name>. Only those names are
// served; the folder also holds the Debian packages and, for throwaway
// releases, the signing key.

const { StaticFiles } = require('./static-files');

const PREFIX = '/desktop/';
const MANIFEST = 'latest.json';
const ARCHIVE_NAME = /^quillon-desktop-[0-9A-Za-z.-]+-linux-[A-Za-z0-9_]+\.tar\.gz(\.minisig)?$/;

class ReleaseFiles {
  constructor(folder) {
    this.files = new StaticFiles(folder);
  }

  // Whether urlPath is one of the release routes (answered by serve, found or not).
  static handles(urlPath) {
    return urlPath.startsWith(PREFIX);
  }

  async serve(request, response, urlPath) {
    const name = urlPath.slice(PREFIX.length);
    if (name !== MANIFEST && !ARCHIVE_NAME.test(name)) {
      response.writeHead(404, { 'content-type': 'text/plain; charset=utf-8' });
      response.end('Not found\n');
      return;
    }
    await this.files.serve(request, response, `/${name}`);
  }
}

module.exports = { ReleaseFiles };
