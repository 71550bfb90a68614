'use strict';

// A small JSON reader that keeps what JSON.parse throws away and what the
// operation digest depends on: the exact text of integer numbers (which may
// exceed what a JavaScript number holds exactly), the difference between an
// integer text and a number with a fraction or an exponent, and member names
// exactly as written. It accepts the same language as the desktop app's JSON
// reader: strict RFC 8259 JSON, well-formed UTF-8 text, surrogate escapes
// only in valid pairs, finite numbers only.
//
// Values are tagged records:
//   { kind: 'object', members: Map<name, value> }   (a repeated name keeps its last value)
//   { kind: 'array', items: value[] }
//   { kind: 'string', value: string }
//   { kind: 'integer', value: bigint }              (within [-2^63, 2^64 - 1])
//   { kind: 'double', value: number }
//   { kind: 'true' } | { kind: 'false' } | { kind: 'null' }

const INT64_MIN = -(2n ** 63n);
const UINT64_MAX = 2n ** 64n - 1n;

class JsonSyntaxError extends Error {
  constructor(message, position) {
    super(`${message} at offset ${position}`);
    this.name = 'JsonSyntaxError';
    this.position = position;
  }
}

const NUMBER_PATTERN = /-?(?:0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?/y;
const SIMPLE_ESCAPES = { '"': '"', '\\': '\\', '/': '/', b: '\b', f: '\f', n: '\n', r: '\r', t: '\t' };

class Reader {
  constructor(text) {
    this.text = text;
    this.pos = 0;
  }

  fail(message) {
    throw new JsonSyntaxError(message, this.pos);
  }

  skipWhitespace() {
    const { text } = this;
    while (this.pos < text.length) {
      const c = text.charCodeAt(this.pos);
      if (c !== 0x20 && c !== 0x09 && c !== 0x0a && c !== 0x0d) break;
      this.pos += 1;
    }
  }

  readDocument() {
    this.skipWhitespace();
    const value = this.readValue();
    this.skipWhitespace();
    if (this.pos !== this.text.length) this.fail('Unexpected text after the JSON value');
    return value;
  }

  // Reads one value of any depth without recursion: open objects and arrays
  // wait on a stack of their own, so nesting is bounded by memory, not by
  // the call stack.
  readValue() {
    const stack = [];
    for (;;) {
      let value;
      const c = this.text[this.pos];
      if (c === '{') {
        this.pos += 1;
        this.skipWhitespace();
        const container = { kind: 'object', members: new Map() };
        if (this.text[this.pos] === '}') {
          this.pos += 1;
          value = container;
        } else {
          stack.push({ container, name: this.readMemberName() });
          continue;
        }
      } else if (c === '[') {
        this.pos += 1;
        this.skipWhitespace();
        const container = { kind: 'array', items: [] };
        if (this.text[this.pos] === ']') {
          this.pos += 1;
          value = container;
        } else {
          stack.push({ container, name: null });
          continue;
        }
      } else {
        value = this.readScalar(c);
      }
      // Hands the value to the container it belongs to, closing every
      // container that ends after it, until one expects another value.
      for (;;) {
        if (stack.length === 0) return value;
        const frame = stack[stack.length - 1];
        const { container } = frame;
        if (container.kind === 'object') {
          // Deleting first makes a repeated name behave exactly like a fresh
          // member: the last value written is the one that counts.
          container.members.delete(frame.name);
          container.members.set(frame.name, value);
        } else {
          container.items.push(value);
        }
        this.skipWhitespace();
        const next = this.text[this.pos];
        this.pos += 1;
        if (container.kind === 'object') {
          if (next === '}') {
            stack.pop();
            value = container;
            continue;
          }
          if (next !== ',') this.fail("Expected ',' or '}'");
          this.skipWhitespace();
          frame.name = this.readMemberName();
        } else {
          if (next === ']') {
            stack.pop();
            value = container;
            continue;
          }
          if (next !== ',') this.fail("Expected ',' or ']'");
          this.skipWhitespace();
        }
        break;
      }
    }
  }

  // A member name and its colon; leaves the position at the member's value.
  readMemberName() {
    if (this.text[this.pos] !== '"') this.fail('Expected a member name');
    const name = this.readString();
    this.skipWhitespace();
    if (this.text[this.pos] !== ':') this.fail("Expected ':'");
    this.pos += 1;
    this.skipWhitespace();
    return name;
  }

  readScalar(c) {
    if (c === '"') return { kind: 'string', value: this.readString() };
    if (c === '-' || (c >= '0' && c <= '9')) return this.readNumber();
    for (const literal of ['true', 'false', 'null']) {
      if (this.text.startsWith(literal, this.pos)) {
        this.pos += literal.length;
        return { kind: literal };
      }
    }
    return this.fail(c === undefined ? 'Unexpected end of input' : 'Unexpected character');
  }

  readString() {
    const { text } = this;
    let out = '';
    this.pos += 1;
    let runStart = this.pos;
    for (;;) {
      if (this.pos >= text.length) this.fail('Unterminated string');
      const c = text.charCodeAt(this.pos);
      if (c === 0x22) {
        out += text.slice(runStart, this.pos);
        this.pos += 1;
        return out;
      }
      if (c < 0x20) this.fail('Control character in string');
      if (c !== 0x5c) {
        this.pos += 1;
        continue;
      }
      out += text.slice(runStart, this.pos);
      out += this.readEscape();
      runStart = this.pos;
    }
  }

  readEscape() {
    const letter = this.text[this.pos + 1];
    if (letter !== 'u') {
      const simple = SIMPLE_ESCAPES[letter];
      if (simple === undefined) this.fail('Invalid escape');
      this.pos += 2;
      return simple;
    }
    const high = this.readUnicodeEscape();
    if (high >= 0xdc00 && high <= 0xdfff) this.fail('Lone low surrogate escape');
    if (high < 0xd800 || high > 0xdbff) return String.fromCharCode(high);
    if (this.text[this.pos] !== '\\' || this.text[this.pos + 1] !== 'u') {
      this.fail('High surrogate escape without a low surrogate');
    }
    const low = this.readUnicodeEscape();
    if (low < 0xdc00 || low > 0xdfff) this.fail('High surrogate escape without a low surrogate');
    return String.fromCharCode(high, low);
  }

  // Reads "\uXXXX" at the current position and returns the code unit.
  readUnicodeEscape() {
    const hex = this.text.slice(this.pos + 2, this.pos + 6);
    if (!/^[0-9a-fA-F]{4}$/.test(hex)) this.fail('Invalid \\u escape');
    this.pos += 6;
    return parseInt(hex, 16);
  }

  readNumber() {
    NUMBER_PATTERN.lastIndex = this.pos;
    const match = NUMBER_PATTERN.exec(this.text);
    if (match === null) this.fail('Invalid number');
    const numberText = match[0];
    this.pos += numberText.length;
    const [, fraction, exponent] = match;
    if (fraction === undefined && exponent === undefined) {
      const integer = BigInt(numberText);
      if (integer >= INT64_MIN && integer <= UINT64_MAX) return { kind: 'integer', value: integer };
    }
    // Everything else is read as an IEEE double, correctly rounded, like the
    // desktop app's reader; a value too large for a double is an error there
    // too.
    const value = Number(numberText);
    if (!Number.isFinite(value)) this.fail('Number out of range');
    return { kind: 'double', value };
  }
}

// Parses JSON text (a JavaScript string) into tagged values.
function readJsonText(text) {
  return new Reader(text).readDocument();
}

// Decodes a request body as strict UTF-8 and parses it. Invalid UTF-8 is a
// syntax error rather than being replaced, because the desktop app refuses it.
function readJsonBytes(bytes) {
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    throw new JsonSyntaxError('Invalid UTF-8', 0);
  }
  return readJsonText(text);
}

module.exports = { readJsonText, readJsonBytes, JsonSyntaxError };
