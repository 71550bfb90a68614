'use strict';

// The canonical form of an authorized operation and its digest. The desktop
// app hashes the operation it is about to execute and asks this server
// whether that digest was approved, so this text must match the desktop
// app's writer byte for byte: compact JSON, object members sorted by the
// UTF-8 bytes of their names at every level, arrays in order, a fixed set of
// string escapes, and integers kept exactly as the sender wrote them.

const crypto = require('node:crypto');
const { readJsonText } = require('./json-reader');
const { formatDouble } = require('./double-format');

// Members that carry routing data for one delivery rather than the operation
// itself; they are removed before hashing and before execution.
const NON_OPERATION_MEMBERS = ['authorizationId', 'operationChannel'];

const NAMED_ESCAPES = new Map([
  [0x22, '\\"'],
  [0x5c, '\\\\'],
  [0x08, '\\b'],
  [0x09, '\\t'],
  [0x0a, '\\n'],
  [0x0c, '\\f'],
  [0x0d, '\\r'],
]);

function writeString(text) {
  let out = '"';
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    const named = NAMED_ESCAPES.get(unit);
    if (named !== undefined) out += named;
    else if (unit < 0x20) out += `\\u00${unit.toString(16).padStart(2, '0')}`;
    else out += text[i];
  }
  return `${out}"`;
}

// JavaScript orders strings by UTF-16 code units, which puts characters
// above U+FFFF before U+E000..U+FFFF; UTF-8 byte order does not.
function compareUtf8(a, b) {
  return Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
}

function writeScalar(value) {
  switch (value.kind) {
    case 'string':
      return writeString(value.value);
    case 'integer':
      return value.value.toString();
    case 'double':
      return formatDouble(value.value);
    case 'true':
    case 'false':
    case 'null':
      return value.kind;
    default:
      throw new TypeError(`Unknown JSON value kind ${value.kind}`);
  }
}

// Writes a value of any depth without recursion: each open object or array
// waits on a stack with the position of its next member.
function writeValue(root) {
  let out = '';
  const stack = [];
  let value = root;
  for (;;) {
    if (value.kind === 'object' && value.members.size > 0) {
      const names = [...value.members.keys()].sort(compareUtf8);
      out += `{${writeString(names[0])}:`;
      stack.push({ value, names, index: 0 });
      value = value.members.get(names[0]);
      continue;
    }
    if (value.kind === 'array' && value.items.length > 0) {
      out += '[';
      stack.push({ value, names: null, index: 0 });
      value = value.items[0];
      continue;
    }
    if (value.kind === 'object') out += '{}';
    else if (value.kind === 'array') out += '[]';
    else out += writeScalar(value);
    // Moves on to the next member of the innermost open container, closing
    // every container that has none left.
    for (;;) {
      if (stack.length === 0) return out;
      const frame = stack[stack.length - 1];
      frame.index += 1;
      if (frame.names !== null && frame.index < frame.names.length) {
        const name = frame.names[frame.index];
        out += `,${writeString(name)}:`;
        value = frame.value.members.get(name);
        break;
      }
      if (frame.names === null && frame.index < frame.value.items.length) {
        out += ',';
        value = frame.value.items[frame.index];
        break;
      }
      out += frame.names !== null ? '}' : ']';
      stack.pop();
    }
  }
}

// The authorized message: the operation object without its delivery
// members. Returns null when the value is not an object.
function authorizedMessage(value) {
  if (value.kind !== 'object') return null;
  const members = new Map(value.members);
  for (const name of NON_OPERATION_MEMBERS) members.delete(name);
  return { kind: 'object', members };
}

function canonicalJson(value) {
  return writeValue(value);
}

function sha256Hex(text) {
  return crypto.createHash('sha256').update(text, 'utf8').digest('hex');
}

// Computes the canonical text and digest of the operation written as JSON
// text. Throws a JsonSyntaxError for text that is not JSON and a TypeError
// when the operation is not an object.
function operationDigestOfText(jsonText) {
  const message = authorizedMessage(readJsonText(jsonText));
  if (message === null) throw new TypeError('An operation must be a JSON object');
  const canonical = canonicalJson(message);
  return { message, canonical, digest: sha256Hex(canonical) };
}

module.exports = { canonicalJson, authorizedMessage, operationDigestOfText, sha256Hex };
