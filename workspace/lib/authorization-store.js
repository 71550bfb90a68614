'use strict';

// Remembers which operation digest each issued authorization identifier was
// issued for. An identifier approves its digest once: a successful approval
// consumes it. Identifiers expire, and only a bounded number are kept, the
// oldest being dropped first, so a client that requests approvals without
// using them cannot grow the server's memory without limit.

const crypto = require('node:crypto');

const DEFAULT_TTL_MS = 10 * 60 * 1000;
const DEFAULT_MAX_OUTSTANDING = 10000;

class AuthorizationStore {
  constructor({ ttlMs = DEFAULT_TTL_MS, maxOutstanding = DEFAULT_MAX_OUTSTANDING, now = Date.now } = {}) {
    this.ttlMs = ttlMs;
    this.maxOutstanding = maxOutstanding;
    this.now = now;
    // Keyed by the lower-case identifier; a Map iterates in insertion order,
    // which is also the order of expiry.
    this.entries = new Map();
  }

  // Issues a fresh identifier (64 lower-case hex digits) for the digest.
  issue(digest) {
    this.dropExpired();
    while (this.entries.size >= this.maxOutstanding) {
      this.entries.delete(this.entries.keys().next().value);
    }
    const id = crypto.randomBytes(32).toString('hex');
    this.entries.set(id, { digest, expiresAt: this.now() + this.ttlMs });
    return id;
  }

  // True when the identifier was issued for exactly this digest, is still
  // outstanding and has not expired; the identifier is then consumed. The
  // desktop app passes the identifier on as the page received it, possibly in
  // upper case, so identifiers compare without regard to case; digests are
  // produced in lower case by both sides and compare exactly.
  approve(id, digest) {
    this.dropExpired();
    const key = id.toLowerCase();
    const entry = this.entries.get(key);
    if (entry === undefined || entry.digest !== digest) return false;
    this.entries.delete(key);
    return true;
  }

  get size() {
    return this.entries.size;
  }

  dropExpired() {
    const now = this.now();
    for (const [key, entry] of this.entries) {
      if (entry.expiresAt > now) break;
      this.entries.delete(key);
    }
  }
}

module.exports = { AuthorizationStore };
