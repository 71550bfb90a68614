'use strict';

// The reference web workspace: the workspace page and the approval server
// behind it, on one origin.

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { AuthorizationStore } = require('./authorization-store');
const { OperationPolicy } = require('./operation-policy');
const { StaticFiles } = require('./static-files');
const { ReleaseFiles } = require('./release-files');
const { createApprovalApi, sendJson } = require('./approval-api');
const { SignInTokens, createSignInApi } = require('./signin-api');

const PUBLIC_DIR = path.join(__dirname, '..', 'public');
// The terminal emulator the Terminal panel runs on, installed from npm by
// scripts/setup, served under /vendor/xterm/ (the folder need not exist: the
// rest of the page does without it).
const XTERM_DIR = path.join(__dirname, '..', 'node_modules', '@xterm');
const VENDOR_PREFIX = '/vendor/xterm/';
const VENDOR_FILES = new Map([
  ['xterm.mjs', '/xterm/lib/xterm.mjs'],
  ['xterm.css', '/xterm/css/xterm.css'],
  ['addon-fit.mjs', '/addon-fit/lib/addon-fit.mjs'],
]);

// The approval endpoints serve the desktop app, which sends no Origin
// header, and the workspace page itself. A browser adds Origin to every
// cross-origin request and to same-origin POSTs; one naming another origin
// means a foreign page is trying to issue or spend approvals.
function isSameOriginOrNative(request) {
  const origin = request.headers.origin;
  if (origin === undefined) return true;
  return origin === `http://${request.headers.host}`;
}

// The request handler behind the server, for hosts that serve the workspace's
// routes beside their own (the desktop app's end-to-end tests do).
function createWorkspaceRequestHandler({
  store = new AuthorizationStore(),
  policy = new OperationPolicy(),
  signInTokens = new SignInTokens(),
  testPolicy = false,
  verbose = false,
  publicDir = PUBLIC_DIR,
  updatesDir = null,
  log = (line) => process.stderr.write(`${line}\n`),
} = {}) {
  const api = createApprovalApi({ store, policy });
  const signIn = createSignInApi({ tokens: signInTokens, sendJson });
  const staticFiles = new StaticFiles(publicDir);
  const vendorFiles = fs.existsSync(XTERM_DIR) ? new StaticFiles(XTERM_DIR) : null;
  // The desktop app's release manifest and archives, when a folder of them is given.
  const releaseFiles = updatesDir === null ? null : new ReleaseFiles(updatesDir);
  const apiRoutes = new Map([
    ['/api/desktop/operations', api.issueOperation],
    ['/api/desktop/authorized-operation', api.approveOperation],
    ['/api/signin/token', signIn.issueToken],
    ['/api/signin/complete', signIn.completeSignIn],
  ]);
  // Pages of the sign-in flow, by the paths the desktop app and the login
  // link use.
  const pageRoutes = new Map([
    ['/login', '/login.html'],
    ['/desktop-callback', '/desktop-callback.html'],
  ]);
  if (testPolicy) apiRoutes.set('/api/desktop/policy', api.replacePolicy);

  async function route(request, response) {
    const { pathname } = new URL(request.url, 'http://workspace.invalid');
    const readMethod = request.method === 'GET' || request.method === 'HEAD';

    if (pathname === '/healthz' && readMethod) {
      response.writeHead(200, { 'content-type': 'text/plain; charset=utf-8' });
      response.end(request.method === 'HEAD' ? undefined : 'ok');
      return;
    }
    const handler = apiRoutes.get(pathname);
    if (handler !== undefined) {
      if (request.method !== 'POST') {
        sendJson(response, 405, { error: 'Method not allowed' }, { allow: 'POST' });
      } else if (!isSameOriginOrNative(request)) {
        request.resume();
        sendJson(response, 403, { error: 'Cross-origin requests are not accepted' });
      } else {
        await handler(request, response);
      }
      return;
    }
    if (pathname.startsWith('/api/')) {
      sendJson(response, 404, { error: 'Not found' });
      return;
    }
    if (!readMethod) {
      response.writeHead(405, { allow: 'GET, HEAD', 'content-type': 'text/plain; charset=utf-8' });
      response.end('Method not allowed\n');
      return;
    }
    if (pathname.startsWith(VENDOR_PREFIX)) {
      // Only the few files the page loads, never the rest of node_modules.
      const file = VENDOR_FILES.get(pathname.slice(VENDOR_PREFIX.length));
      if (file === undefined || vendorFiles === null) {
        response.writeHead(404, { 'content-type': 'text/plain; charset=utf-8' });
        response.end('Not found\n');
      } else {
        await vendorFiles.serve(request, response, file);
      }
      return;
    }
    if (releaseFiles !== null && ReleaseFiles.handles(pathname)) {
      await releaseFiles.serve(request, response, pathname);
      return;
    }
    await staticFiles.serve(request, response, pageRoutes.get(pathname) ?? pathname);
  }

  return (request, response) => {
    const started = process.hrtime.bigint();
    if (verbose) {
      response.on('finish', () => {
        const ms = Number(process.hrtime.bigint() - started) / 1e6;
        log(`${request.method} ${request.url} ${response.statusCode} ${ms.toFixed(1)}ms`);
      });
    }
    route(request, response).catch((error) => {
      log(`workspace: ${request.method} ${request.url} failed: ${error.stack || error}`);
      if (!response.headersSent) sendJson(response, 500, { error: 'Internal error' });
      else response.destroy();
    });
  };
}

function createWorkspaceServer(options = {}) {
  return http.createServer(createWorkspaceRequestHandler(options));
}

module.exports = { createWorkspaceServer, createWorkspaceRequestHandler, PUBLIC_DIR };
