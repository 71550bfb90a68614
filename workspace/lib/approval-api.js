'use strict';

// The two endpoints through which operations on the user's machine are
// approved. POST /api/desktop/operations stands in for the agent backend: it
// records the digest of an operation it wants run and hands the page an
// authorization identifier for it. POST /api/desktop/authorized-operation is
// what the desktop app asks, with the digest of the operation it is about to
// run, before it runs it.

const { readJsonBytes } = require('./json-reader');
const { authorizedMessage, canonicalJson, sha256Hex } = require('./canonical');
const { readRequestBody, BodyTooLargeError } = require('./request-body');

function sendJson(response, status, value, extraHeaders = {}) {
  const body = JSON.stringify(value);
  response.writeHead(status, {
    'content-type': 'application/json; charset=utf-8',
    'content-length': Buffer.byteLength(body),
    'cache-control': 'no-store',
    ...extraHeaders,
  });
  response.end(body);
}

// Reads the body, answering 413 itself when it is too large. Resolves with
// the Buffer, or null when the response has already been sent.
async function bodyOrTooLarge(request, response, tooLargeValue) {
  try {
    return await readRequestBody(request);
  } catch (error) {
    if (!(error instanceof BodyTooLargeError)) throw error;
    sendJson(response, 413, tooLargeValue, { connection: 'close' });
    return null;
  }
}

function createApprovalApi({ store, policy }) {
  // The digest is computed from the raw body text with our own reader, not
  // JSON.parse, which would round large integers and lose the difference
  // between 1 and 1.0 that the desktop app's digest keeps.
  async function issueOperation(request, response) {
    const body = await bodyOrTooLarge(request, response, { error: 'Request body too large' });
    if (body === null) return;
    let message;
    try {
      message = authorizedMessage(readJsonBytes(body));
    } catch {
      message = null;
    }
    if (message === null) {
      sendJson(response, 400, { error: 'The operation must be a JSON object' });
      return;
    }
    if (policy.refuses(message)) {
      sendJson(response, 403, { error: 'Operation refused by policy' });
      return;
    }
    const digest = sha256Hex(canonicalJson(message));
    sendJson(response, 200, { authorizationId: store.issue(digest), digest });
  }

  async function approveOperation(request, response) {
    const body = await bodyOrTooLarge(request, response, { approved: false });
    if (body === null) return;
    let query;
    try {
      query = JSON.parse(body.toString('utf8'));
    } catch {
      query = null;
    }
    const wellFormed =
      query !== null &&
      typeof query === 'object' &&
      !Array.isArray(query) &&
      typeof query.digest === 'string' &&
      typeof query.id === 'string';
    if (!wellFormed) {
      sendJson(response, 400, { approved: false });
      return;
    }
    sendJson(response, 200, { approved: store.approve(query.id, query.digest) });
  }

  // Replaces the policy; only mounted when the server runs with --test-policy.
  async function replacePolicy(request, response) {
    const body = await bodyOrTooLarge(request, response, { error: 'Request body too large' });
    if (body === null) return;
    try {
      const rules = JSON.parse(body.toString('utf8'));
      if (rules === null || typeof rules !== 'object' || Array.isArray(rules)) throw new TypeError('not an object');
      policy.update(rules);
    } catch (error) {
      sendJson(response, 400, { error: `Invalid policy: ${error.message}` });
      return;
    }
    sendJson(response, 200, { ok: true });
  }

  return { issueOperation, approveOperation, replacePolicy };
}

module.exports = { createApprovalApi, sendJson };
