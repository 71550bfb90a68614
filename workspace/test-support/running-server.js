'use strict';

// Starts a workspace server on an ephemeral loopback port for one test and
// offers small request helpers. Raw requests go through node:http because
// fetch normalises paths such as "/../x" before sending them.

const http = require('node:http');
const { createWorkspaceServer } = require('../lib/workspace-server');

async function startWorkspace(t, options = {}) {
  const server = createWorkspaceServer({ log: () => {}, ...options });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(resolve);
  }));
  const { port } = server.address();
  const baseUrl = `http://127.0.0.1:${port}`;

  async function postJson(urlPath, body, headers = {}) {
    const response = await fetch(baseUrl + urlPath, {
      method: 'POST',
      headers: { 'content-type': 'application/json', ...headers },
      body: typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body),
    });
    const text = await response.text();
    let json = null;
    try {
      json = JSON.parse(text);
    } catch {
      // Not every answer is JSON; callers look at text then.
    }
    return { status: response.status, headers: response.headers, json, text };
  }

  function rawRequest(method, rawPath, headers = {}) {
    return new Promise((resolve, reject) => {
      const request = http.request({ host: '127.0.0.1', port, method, path: rawPath, headers }, (response) => {
        const chunks = [];
        response.on('data', (chunk) => chunks.push(chunk));
        response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks).toString('utf8') }));
      });
      request.on('error', reject);
      request.end();
    });
  }

  // Sends a body in chunks without a content-length, as a streaming client does.
  function postChunked(urlPath, chunks) {
    return new Promise((resolve, reject) => {
      const request = http.request({ host: '127.0.0.1', port, method: 'POST', path: urlPath }, (response) => {
        response.resume();
        response.on('end', () => resolve({ status: response.statusCode }));
      });
      request.on('error', reject);
      for (const chunk of chunks) request.write(chunk);
      request.end();
    });
  }

  return { server, baseUrl, port, postJson, rawRequest, postChunked };
}

module.exports = { startWorkspace };
