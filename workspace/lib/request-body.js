'use strict';

// Reads a request body into memory, up to a size limit.

const MAX_BODY_BYTES = 1024 * 1024;

class BodyTooLargeError extends Error {
  constructor(limit) {
    super(`Request body exceeds ${limit} bytes`);
    this.name = 'BodyTooLargeError';
  }
}

// Resolves with the body as a Buffer, or rejects with BodyTooLargeError as
// soon as the declared or received size passes the limit. The rest of an
// oversized body is read and discarded so that the client, still sending,
// sees the error response instead of a reset connection.
function readRequestBody(request, limit = MAX_BODY_BYTES) {
  return new Promise((resolve, reject) => {
    const declared = Number(request.headers['content-length']);
    if (Number.isFinite(declared) && declared > limit) {
      request.resume();
      reject(new BodyTooLargeError(limit));
      return;
    }
    const chunks = [];
    let received = 0;
    const onData = (chunk) => {
      received += chunk.length;
      if (received > limit) {
        request.off('data', onData);
        request.resume();
        chunks.length = 0;
        reject(new BodyTooLargeError(limit));
        return;
      }
      chunks.push(chunk);
    };
    request.on('data', onData);
    request.on('end', () => resolve(Buffer.concat(chunks)));
    request.on('error', reject);
  });
}

module.exports = { readRequestBody, BodyTooLargeError, MAX_BODY_BYTES };
