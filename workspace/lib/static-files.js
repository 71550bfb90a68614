'use strict';

// Serves the files of one folder, and nothing outside it.

const fs = require('node:fs');
const path = require('node:path');

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.txt': 'text/plain; charset=utf-8',
  '.woff2': 'font/woff2',
};

// Maps a URL path to a file inside root, or null when the path is malformed
// or would leave the folder ("..", encoded separators, NUL bytes).
function resolveInside(root, urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  if (decoded.includes('\0') || decoded.includes('\\')) return null;
  const relative = decoded.endsWith('/') ? `${decoded}index.html` : decoded;
  const resolved = path.resolve(root, `.${path.posix.normalize(`/${relative}`)}`);
  if (resolved !== root && !resolved.startsWith(root + path.sep)) return null;
  return resolved;
}

class StaticFiles {
  constructor(root) {
    // The real path, so that the containment check compares like with like.
    this.root = fs.realpathSync(root);
  }

  // Answers a GET or HEAD request for urlPath (the path part of the URL).
  async serve(request, response, urlPath) {
    const file = resolveInside(this.root, urlPath);
    const found = file === null ? null : await this.openRegularFile(file);
    if (found === null) {
      response.writeHead(404, { 'content-type': 'text/plain; charset=utf-8' });
      response.end('Not found\n');
      return;
    }
    const { realPath, size } = found;
    const type = CONTENT_TYPES[path.extname(realPath).toLowerCase()] || 'application/octet-stream';
    response.writeHead(200, {
      'content-type': type,
      'content-length': size,
      'cache-control': 'no-cache',
      'x-content-type-options': 'nosniff',
    });
    if (request.method === 'HEAD') {
      response.end();
      return;
    }
    fs.createReadStream(realPath)
      .on('error', () => response.destroy())
      .pipe(response);
  }

  // Follows symbolic links and checks that the target still lies inside the
  // folder and is a regular file.
  async openRegularFile(file) {
    try {
      const realPath = await fs.promises.realpath(file);
      if (!realPath.startsWith(this.root + path.sep)) return null;
      const stat = await fs.promises.stat(realPath);
      return stat.isFile() ? { realPath, size: stat.size } : null;
    } catch {
      return null;
    }
  }
}

module.exports = { StaticFiles, resolveInside };
