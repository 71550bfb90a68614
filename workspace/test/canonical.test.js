'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { operationDigestOfText } = require('../lib/canonical');
const { readJsonText, readJsonBytes, JsonSyntaxError } = require('../lib/json-reader');
const { formatDouble } = require('../lib/double-format');

const canonicalOf = (text) => operationDigestOfText(text).canonical;

test('canonical text of operations', async (t) => {
  const cases = [
    ['members sorted, arrays kept, blanks dropped', '{ "b" : 1 ,\n "a" : [2, 1] }', '{"a":[2,1],"b":1}'],
    ['nested objects sorted too', '{"z":{"b":[{"d":1,"c":2}],"a":null}}', '{"z":{"a":null,"b":[{"c":2,"d":1}]}}'],
    // U+FF5A is one UTF-16 unit above the surrogates that encode U+1F600, so
    // JavaScript's own sort would put the emoji first.
    ['names in UTF-8 byte order', '{"\\ud83d\\ude00":1,"\\uff5a":2,"\\u00e9":3,"Z":4}', '{"Z":4,"é":3,"ｚ":2,"😀":1}'],
    ['last duplicate wins, wherever it appears', '{"a":1,"b":2,"a":{"x":3}}', '{"a":{"x":3},"b":2}'],
    ['delivery members removed at the top only', '{"authorizationId":"AB","operationChannel":7,"type":"x","inner":{"authorizationId":1}}', '{"inner":{"authorizationId":1},"type":"x"}'],
    ['string escapes', '{"s":"\\"\\\\\\/\\b\\t\\n\\f\\r\\u0000\\u001f\\u007f\\u00e9"}', '{"s":"\\"\\\\/\\b\\t\\n\\f\\r\\u0000\\u001f\u007fé"}'],
    ['64-bit integers exact', '{"n":[18446744073709551615,-9223372036854775808,9007199254740993,-0]}', '{"n":[18446744073709551615,-9223372036854775808,9007199254740993,0]}'],
    ['integers beyond 64 bits as doubles', '{"n":[18446744073709551616,-9223372036854775809,123456789012345678901234567890]}', '{"n":[1.8446744073709552e19,-9.223372036854776e18,1.2345678901234568e29]}'],
    ['doubles keep a fraction or exponent', '{"n":[1.0,1e2,-0.0,0.0,0.5,-2.5e0,1e-400]}', '{"n":[1.0,100.0,-0.0,0.0,0.5,-2.5,0.0]}'],
    ['literals', '[true,false,null]', null],
  ];
  for (const [name, input, expected] of cases) {
    await t.test(name, () => {
      if (expected === null) {
        assert.throws(() => operationDigestOfText(input), TypeError, 'a non-object operation is refused');
      } else {
        assert.equal(canonicalOf(input), expected);
      }
    });
  }
});

test('double notation follows magnitude', () => {
  const cases = [
    [1, '1.0'],
    [100, '100.0'],
    [0.1, '0.1'],
    [1e-5, '0.00001'],
    [1.234e-5, '0.00001234'],
    [9.99e-6, '9.99e-6'],
    [1.5e-7, '1.5e-7'],
    [1e15, '1000000000000000.0'],
    [9999999999999998, '9999999999999998.0'],
    [1e16, '1e16'],
    [1.2345e25, '1.2345e25'],
    [1e21, '1e21'],
    [-1e21, '-1e21'],
    [5e-324, '5e-324'],
    [1.7976931348623157e308, '1.7976931348623157e308'],
    [-0, '-0.0'],
    [0, '0.0'],
  ];
  for (const [value, text] of cases) {
    assert.equal(formatDouble(value), text, `formatting ${value}`);
    assert.ok(Object.is(Number(text), value), `${text} reads back as ${value}`);
  }
});

test('the digest is SHA-256 of the canonical text', () => {
  const { canonical, digest } = operationDigestOfText('{"type":"command","command":"echo é"}');
  assert.equal(canonical, '{"command":"echo é","type":"command"}');
  assert.equal(digest, crypto.createHash('sha256').update(Buffer.from(canonical, 'utf8')).digest('hex'));
  assert.match(digest, /^[0-9a-f]{64}$/);
});

test('text the desktop app would refuse is refused', () => {
  const invalid = [
    ['empty', ''],
    ['trailing text', '{} {}'],
    ['trailing comma', '{"a":1,}'],
    ['single quotes', "{'a':1}"],
    ['leading zero', '{"a":01}'],
    ['bare fraction', '{"a":.5}'],
    ['plus sign', '{"a":+1}'],
    ['number too large for a double', '{"a":1e400}'],
    ['raw control character', '{"a":"x\u0001"}'],
    ['unknown escape', '{"a":"\\x"}'],
    ['short unicode escape', '{"a":"\\u12"}'],
    ['lone high surrogate', '{"a":"\\ud83d"}'],
    ['high surrogate then letter', '{"a":"\\ud83dx"}'],
    ['lone low surrogate', '{"a":"\\ude00"}'],
    ['unterminated string', '{"a":"x'],
    ['unclosed object', '{"a":1'],
    ['NaN', '{"a":NaN}'],
  ];
  for (const [name, text] of invalid) {
    assert.throws(() => readJsonText(text), JsonSyntaxError, name);
  }
  assert.throws(() => readJsonBytes(Buffer.from([0x7b, 0x22, 0xff, 0x22, 0x3a, 0x31, 0x7d])), JsonSyntaxError, 'invalid UTF-8');
});
