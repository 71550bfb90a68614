'use strict';

// Writes a double the way the operation digest requires: the shortest digits
// that read back to the same value, in plain decimal notation for magnitudes
// in [1e-5, 1e16) and in exponent notation otherwise, always with a fraction
// or an exponent so that the text reads back as a double ("1.0", "0.5",
// "1e21", "1.5e-7"), and never with a "+" in the exponent.

// Splits a positive finite number into its shortest round-trip digits (no
// leading or trailing zeros) and the position of the decimal point, so that
// the value is 0.<digits> x 10^point. Number#toString is specified to produce
// the shortest digits, picking the closest candidate when several qualify.
function shortestDigits(magnitude) {
  const [mantissa, exponentText] = String(magnitude).split('e');
  const dot = mantissa.indexOf('.');
  const integerPart = dot < 0 ? mantissa : mantissa.slice(0, dot);
  const fractionPart = dot < 0 ? '' : mantissa.slice(dot + 1);
  let digits = integerPart + fractionPart;
  let point = integerPart.length + (exponentText === undefined ? 0 : Number(exponentText));
  const leadingZeros = /^0*/.exec(digits)[0].length;
  digits = digits.slice(leadingZeros).replace(/0+$/, '');
  point -= leadingZeros;
  return { digits, point };
}

function formatDouble(value) {
  if (!Number.isFinite(value)) throw new RangeError('Only finite numbers have a canonical form');
  if (value === 0) return Object.is(value, -0) ? '-0.0' : '0.0';
  const sign = value < 0 ? '-' : '';
  const { digits, point } = shortestDigits(Math.abs(value));

  // point in [-4, 16] is exactly the magnitude range [1e-5, 1e16).
  if (point > -5 && point <= 16) {
    if (point <= 0) return `${sign}0.${'0'.repeat(-point)}${digits}`;
    if (digits.length <= point) return `${sign}${digits}${'0'.repeat(point - digits.length)}.0`;
    return `${sign}${digits.slice(0, point)}.${digits.slice(point)}`;
  }
  const fraction = digits.length > 1 ? `.${digits.slice(1)}` : '';
  return `${sign}${digits[0]}${fraction}e${point - 1}`;
}

module.exports = { formatDouble };
