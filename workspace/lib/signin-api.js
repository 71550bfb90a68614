'use strict';

// The web side of desktop sign-in. The browser's login page asks for a
// one-time token for the desktop state the app prepared and then opens
// quillon://auth?token=…&desktop_state=…&origin=…; the app brings its window
// to /desktop-callback, whose page spends the token for the signed-in user.

const crypto = require('node:crypto');
const { readRequestBody, BodyTooLargeError } = require('./request-body');

const HEX_64 = /^[0-9a-fA-F]{64}$/;
const TOKEN_LIFETIME_MS = 5 * 60 * 1000;
const MAX_PENDING = 1000;

// Tokens waiting to be spent: token -> { user, desktopState, expires }.
class SignInTokens {
  constructor({ now = Date.now } = {}) {
    this.now = now;
    this.pending = new Map();
  }

  issue(user, desktopState) {
    this.prune();
    while (this.pending.size >= MAX_PENDING) this.pending.delete(this.pending.keys().next().value);
    const token = crypto.randomBytes(32).toString('hex');
    this.pending.set(token, { user, desktopState: desktopState.toLowerCase(), expires: this.now() + TOKEN_LIFETIME_MS });
    return token;
  }

  // The user of a token issued for this desktop state; null otherwise. A
  // token is spent by the first attempt, right or wrong.
  spend(token, desktopState) {
    this.prune();
    const key = String(token).toLowerCase();
    const entry = this.pending.get(key);
    this.pending.delete(key);
    if (entry === undefined || entry.desktopState !== String(desktopState).toLowerCase()) return null;
    return entry.user;
  }

  prune() {
    const now = this.now();
    for (const [token, entry] of this.pending) if (entry.expires <= now) this.pending.delete(token);
  }
}

function validUser(name) {
  return typeof name === 'string' && name.trim().length > 0 && name.length <= 64 && !/[\u0000-\u001f]/.test(name);
}

function createSignInApi({ tokens = new SignInTokens(), sendJson }) {
  async function readObject(request, response) {
    let body;
    try {
      body = await readRequestBody(request);
    } catch (error) {
      if (!(error instanceof BodyTooLargeError)) throw error;
      sendJson(response, 413, { error: 'Request body too large' }, { connection: 'close' });
      return null;
    }
    let value = null;
    try {
      value = JSON.parse(body.toString('utf8'));
    } catch {
      value = null;
    }
    if (value === null || typeof value !== 'object' || Array.isArray(value)) {
      sendJson(response, 400, { error: 'Expected a JSON object' });
      return null;
    }
    return value;
  }

  // POST /api/signin/token {user, desktopState} -> {token}
  async function issueToken(request, response) {
    const value = await readObject(request, response);
    if (value === null) return;
    if (!validUser(value.user) || typeof value.desktopState !== 'string' || !HEX_64.test(value.desktopState)) {
      sendJson(response, 400, { error: 'A user name and a desktop state are required' });
      return;
    }
    sendJson(response, 200, { token: tokens.issue(value.user.trim(), value.desktopState) });
  }

  // POST /api/signin/complete {token, desktopState} -> {user}
  async function completeSignIn(request, response) {
    const value = await readObject(request, response);
    if (value === null) return;
    const user =
      typeof value.token === 'string' && HEX_64.test(value.token) && typeof value.desktopState === 'string'
        ? tokens.spend(value.token, value.desktopState)
        : null;
    if (user === null) {
      sendJson(response, 400, { error: 'This sign-in link is no longer valid' });
      return;
    }
    sendJson(response, 200, { user });
  }

  return { issueToken, completeSignIn };
}

module.exports = { SignInTokens, createSignInApi };
