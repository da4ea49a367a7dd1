/*
 * Converts between 16-bit half and 32-bit float values by moving sign, exponent and mantissa bits
 * with integer arithmetic. Widening is exact for finite values; narrowing rounds, overflows to
 * infinity and underflows to signed zero.
 */
#pragma once

// IEEE 754 half-precision numbers.

#include <bit>
#include <cstdint>

namespace zyk::tflite {

[[nodiscard]] inline float half_to_float(std::uint16_t h) noexcept
{
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000U) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1FU;
    std::uint32_t mantissa = h & 0x3FFU;
    std::uint32_t bits = 0;
    if (exponent == 0x1FU) {
        bits = sign | 0x7F800000U | (mantissa << 13); // infinity or NaN
    } else if (exponent != 0) {
        // 112 is the difference of the exponent biases, 127 - 15: 0x3C00 has exponent 15, which
        // becomes 127, giving 1.0.
        bits = sign | ((exponent + 112U) << 23) | (mantissa << 13);
    } else if (mantissa != 0) {
        // Subnormal: normalise.
        std::uint32_t e = 113U;
        // Shifts until the leading one reaches bit 10, lowering the exponent each time. For h = 1
        // that takes ten shifts, so e ends at 103 and the result is 2^-24.
        while ((mantissa & 0x400U) == 0) {
            mantissa <<= 1;
            --e;
        }
        bits = sign | (e << 23) | ((mantissa & 0x3FFU) << 13);
    } else {
        bits = sign;
    }
    return std::bit_cast<float>(bits);
}

// Round to nearest even; used by the tests that write half-precision weights.
[[nodiscard]] inline std::uint16_t float_to_half(float f) noexcept
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    const std::uint32_t sign = (bits >> 16) & 0x8000U;
    const std::uint32_t abs = bits & 0x7FFFFFFFU;
    if (abs >= 0x7F800000U) {
        // A NaN stays a NaN through the quiet bit, but its payload is dropped.
        return static_cast<std::uint16_t>(sign | 0x7C00U | (abs > 0x7F800000U ? 0x200U : 0U));
    }
    // This is 65520, halfway between the largest half, 65504, and 65536; the tie already rounds up
    // to infinity.
    if (abs >= 0x477FF000U) {
        return static_cast<std::uint16_t>(sign | 0x7C00U); // overflow to infinity
    }
    if (abs < 0x38800000U) {
        // Subnormal or zero: shift the mantissa with its implicit bit.
        if (abs < 0x33000000U) {
            return static_cast<std::uint16_t>(sign);
        }
        const std::uint32_t e = abs >> 23;
        const std::uint32_t m = (abs & 0x7FFFFFU) | 0x800000U;
        // Here e is 102 to 112, so the shift stays between 14 and 24.
        const std::uint32_t shift = 126U - e;
        std::uint32_t half = m >> shift;
        const std::uint32_t rest = m & ((1U << shift) - 1U);
        const std::uint32_t halfway = 1U << (shift - 1U);
        if (rest > halfway || (rest == halfway && (half & 1U) != 0)) {
            ++half;
        }
        return static_cast<std::uint16_t>(sign | half);
    }
    // Subtracting 112 from the exponent field rebiases it. A carry from rounding runs into the
    // exponent, which is the correct next value: 0x3F803000 gives 0x3C01 with a tie, and odd
    // rounds up to 0x3C02.
    std::uint32_t half = ((abs - 0x38000000U) >> 13);
    const std::uint32_t rest = abs & 0x1FFFU;
    if (rest > 0x1000U || (rest == 0x1000U && (half & 1U) != 0)) {
        ++half;
    }
    return static_cast<std::uint16_t>(sign | half);
}

} // namespace zyk::tflite
