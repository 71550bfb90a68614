#pragma once

#include <string>

#include "core/result.hpp"

namespace quillon::authorization {

// Appends a double in the number format of the canonical operation form: the
// shortest digits that read back to the same value, always with a fraction or
// an exponent so that the reader on the other side never mistakes it for an
// integer. Plain decimal notation is used when 1e-5 <= |value| < 1e16 (an
// integral value gets ".0"); otherwise the digits are written as a mantissa
// with an optional fraction, "e", an optional minus sign and the exponent
// without leading zeros (1e16, 1.5e-7, 1e21). Zero is "0.0" and negative zero
// "-0.0". NaN and the infinities have no JSON spelling and fail.
Status append_canonical_double(std::string& out, double value);

}  // namespace quillon::authorization
