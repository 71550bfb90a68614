'use strict';
// A static file server for the test pages plus a sink for the reports the
// pages send. The reference workspace's approval endpoints answer under
// /api/, so commands started by a test page are approved the way the
// product's server approves them: for exactly the operation issued. It listens on the loopback addresses only, on one ephemeral
// port shared by 127.0.0.1 and ::1: the web view may try either address for
// "localhost", and 127.0.0.1 doubles as a second origin that is not allowed
// the bridge.

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const { createWorkspaceRequestHandler } = require('../../../../workspace/lib/workspace-server');

const PAGES_DIR = path.join(__dirname, '..', 'pages');
const DEFAULT_WAIT_MS = 25_000;

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json',
};

class ReportServer {
  constructor() {
    this.reports = [];
    this.waiters = [];
    this.servers = [];
    this.port = 0;
    // The path of every request, in arrival order.
    this.requests = [];
    this.workspace = createWorkspaceRequestHandler({ log: () => {} });
  }

  static async start() {
    const server = new ReportServer();
    await server.listen();
    return server;
  }

  async listen() {
    // The IPv6 twin is best effort: a machine without ::1 still reaches us on
    // 127.0.0.1. A port that happens to be taken on ::1 gets a fresh pair.
    for (let attempt = 0; attempt < 10; attempt += 1) {
      const v4 = await this.listenOn('127.0.0.1', 0);
      this.port = v4.address().port;
      this.servers = [v4];
      try {
        this.servers.push(await this.listenOn('::1', this.port));
        return;
      } catch (error) {
        if (error.code === 'EADDRNOTAVAIL' || error.code === 'EAFNOSUPPORT') return;
        await new Promise((resolve) => v4.close(resolve));
      }
    }
    throw new Error('no loopback port free on both 127.0.0.1 and ::1');
  }

  listenOn(host, port) {
    return new Promise((resolve, reject) => {
      const server = http.createServer((request, response) => this.handle(request, response));
      server.once('error', reject);
      server.listen(port, host, () => {
        server.off('error', reject);
        resolve(server);
      });
    });
  }

  // The address of a test page, on `localhost` (allowed the bridge) unless
  // another host is asked for.
  url(page, { host = 'localhost', query = {} } = {}) {
    const search = new URLSearchParams();
    for (const [key, value] of Object.entries(query)) {
      for (const item of [].concat(value)) search.append(key, String(item));
    }
    const text = search.toString();
    return `http://${host}:${this.port}/${page}${text ? `?${text}` : ''}`;
  }

  // How many requests came for `pathname`.
  requestCount(pathname) {
    return this.requests.filter((path) => path === pathname).length;
  }

  handle(request, response) {
    const { pathname, searchParams } = new URL(request.url, 'http://localhost');
    this.requests.push(pathname);
    // /redirect?to=URL answers with a redirect; any page answers after
    // ?delayMs= milliseconds, so a navigation can be held pending.
    if (pathname === '/redirect') {
      response.writeHead(302, { Location: searchParams.get('to') ?? '/' }).end();
      return;
    }
    const delay = Number(searchParams.get('delayMs') ?? 0);
    if (delay > 0 && request.method === 'GET') {
      setTimeout(() => this.serve(request, response, pathname), delay);
      return;
    }
    this.serve(request, response, pathname);
  }

  serve(request, response, pathname) {
    if (pathname.startsWith('/api/')) {
      this.workspace(request, response);
      return;
    }
    response.setHeader('Cache-Control', 'no-store');
    response.setHeader('Access-Control-Allow-Origin', '*');
    if (request.method === 'POST' && pathname === '/report') {
      const chunks = [];
      request.on('data', (chunk) => chunks.push(chunk));
      request.on('end', () => {
        response.writeHead(204).end();
        let report;
        try {
          report = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        } catch {
          report = { name: 'malformed-report', text: Buffer.concat(chunks).toString('utf8') };
        }
        report.host = request.headers.host;
        this.record(report);
      });
      return;
    }
    // How many reports of a name arrived: lets a page act once across loads.
    if (request.method === 'GET' && pathname.startsWith('/reports/')) {
      const name = decodeURIComponent(pathname.slice('/reports/'.length));
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(this.named(name).length));
      return;
    }
    if (request.method === 'OPTIONS') {
      response.setHeader('Access-Control-Allow-Headers', '*');
      response.writeHead(204).end();
      return;
    }
    // The web workspace's sign-in callback, which a deep link sends the
    // window to.
    if (pathname === '/desktop-callback') pathname = '/desktop-callback.html';
    const file = path.join(PAGES_DIR, path.normalize(decodeURIComponent(pathname)));
    if (!file.startsWith(PAGES_DIR + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    fs.readFile(file, (error, body) => {
      if (error) {
        response.writeHead(404).end();
        return;
      }
      const type = CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream';
      response.writeHead(200, { 'Content-Type': type }).end(body);
    });
  }

  record(report) {
    this.reports.push(report);
    for (const waiter of [...this.waiters]) waiter.check();
  }

  // Resolves with the nth report (1-based) whose name is `name`, whether it
  // came before or after the call; fails after `timeoutMs` with what did
  // arrive, so a page that never reports fails its test instead of hanging.
  waitFor(name, { nth = 1, timeoutMs = DEFAULT_WAIT_MS } = {}) {
    return new Promise((resolve, reject) => {
      const waiter = {
        abandon: () => {
          done();
          reject(new Error(`report server closed before report "${name}" #${nth}`));
        },
        check: () => {
          const matching = this.reports.filter((report) => report.name === name);
          if (matching.length < nth) return;
          done();
          resolve(matching[nth - 1]);
        },
      };
      const timer = setTimeout(() => {
        done();
        const seen = this.reports.map((report) => report.name).join(', ') || 'none';
        const errors = this.named('page-error').map((report) => `\n  ${report.href}: ${report.message}`);
        reject(new Error(`no report "${name}" #${nth} within ${timeoutMs} ms (reports: ${seen})${errors.join('')}`));
      }, timeoutMs);
      const done = () => {
        clearTimeout(timer);
        this.waiters = this.waiters.filter((other) => other !== waiter);
      };
      this.waiters.push(waiter);
      waiter.check();
    });
  }

  named(name) {
    return this.reports.filter((report) => report.name === name);
  }

  async close() {
    for (const waiter of [...this.waiters]) waiter.abandon();
    await Promise.all(
      this.servers.map((server) => {
        server.closeAllConnections();
        return new Promise((resolve) => server.close(resolve));
      }),
    );
  }
}

module.exports = { ReportServer };
