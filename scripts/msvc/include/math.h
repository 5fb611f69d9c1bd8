/* What the MSVC check's C++ library needs of math.h beyond Wine's: the
 * functions of long double, which is double in the MSVC ABI, on the double
 * ones; and the few functions of double and float that ucrtbase.dll exports
 * and Wine's header leaves out. */
/* Lists of macro calls, one line of them after another: a formatter cannot read them as code. */
/* clang-format off */
#pragma once
#include_next <math.h>

#ifdef __cplusplus
extern "C" {
#endif

_ACRTIMP double __cdecl erfc(double x);
_ACRTIMP double __cdecl fma(double x, double y, double z);
_ACRTIMP double __cdecl nexttoward(double x, long double y);
_ACRTIMP float __cdecl erfcf(float x);
_ACRTIMP float __cdecl nexttowardf(float x, long double y);

#define BOT_LONG_DOUBLE_OF_1(name) \
    static __inline long double __cdecl name##l(long double x) { return name((double)x); }
#define BOT_LONG_DOUBLE_OF_2(name) \
    static __inline long double __cdecl name##l(long double x, long double y) { return name((double)x, (double)y); }
#define BOT_OTHER_OF_1(type, name) \
    static __inline type __cdecl name##l(long double x) { return name((double)x); }

BOT_LONG_DOUBLE_OF_1(acos) BOT_LONG_DOUBLE_OF_1(acosh) BOT_LONG_DOUBLE_OF_1(asin) BOT_LONG_DOUBLE_OF_1(asinh)
BOT_LONG_DOUBLE_OF_1(atan) BOT_LONG_DOUBLE_OF_1(atanh) BOT_LONG_DOUBLE_OF_1(cbrt) BOT_LONG_DOUBLE_OF_1(ceil)
BOT_LONG_DOUBLE_OF_1(cos) BOT_LONG_DOUBLE_OF_1(cosh) BOT_LONG_DOUBLE_OF_1(erf) BOT_LONG_DOUBLE_OF_1(erfc)
BOT_LONG_DOUBLE_OF_1(exp) BOT_LONG_DOUBLE_OF_1(exp2) BOT_LONG_DOUBLE_OF_1(expm1) BOT_LONG_DOUBLE_OF_1(fabs)
BOT_LONG_DOUBLE_OF_1(floor) BOT_LONG_DOUBLE_OF_1(lgamma) BOT_LONG_DOUBLE_OF_1(log) BOT_LONG_DOUBLE_OF_1(log10)
BOT_LONG_DOUBLE_OF_1(log1p) BOT_LONG_DOUBLE_OF_1(log2) BOT_LONG_DOUBLE_OF_1(logb) BOT_LONG_DOUBLE_OF_1(nearbyint)
BOT_LONG_DOUBLE_OF_1(rint) BOT_LONG_DOUBLE_OF_1(round) BOT_LONG_DOUBLE_OF_1(sin) BOT_LONG_DOUBLE_OF_1(sinh)
BOT_LONG_DOUBLE_OF_1(sqrt) BOT_LONG_DOUBLE_OF_1(tan) BOT_LONG_DOUBLE_OF_1(tanh) BOT_LONG_DOUBLE_OF_1(tgamma)
BOT_LONG_DOUBLE_OF_1(trunc)
BOT_LONG_DOUBLE_OF_2(atan2) BOT_LONG_DOUBLE_OF_2(copysign) BOT_LONG_DOUBLE_OF_2(fdim) BOT_LONG_DOUBLE_OF_2(fmax)
BOT_LONG_DOUBLE_OF_2(fmin) BOT_LONG_DOUBLE_OF_2(fmod) BOT_LONG_DOUBLE_OF_2(hypot) BOT_LONG_DOUBLE_OF_2(nextafter)
BOT_LONG_DOUBLE_OF_2(pow) BOT_LONG_DOUBLE_OF_2(remainder) BOT_LONG_DOUBLE_OF_2(nexttoward)
BOT_OTHER_OF_1(int, ilogb) BOT_OTHER_OF_1(long, lrint) BOT_OTHER_OF_1(long, lround)
BOT_OTHER_OF_1(long long, llrint) BOT_OTHER_OF_1(long long, llround)

#undef BOT_LONG_DOUBLE_OF_1
#undef BOT_LONG_DOUBLE_OF_2
#undef BOT_OTHER_OF_1

static __inline long double __cdecl fmal(long double x, long double y, long double z) {
    return fma((double)x, (double)y, (double)z);
}
static __inline long double __cdecl frexpl(long double x, int* exponent) { return frexp((double)x, exponent); }
static __inline long double __cdecl ldexpl(long double x, int exponent) { return ldexp((double)x, exponent); }
static __inline long double __cdecl scalbnl(long double x, int exponent) { return scalbn((double)x, exponent); }
static __inline long double __cdecl scalblnl(long double x, long exponent) { return scalbln((double)x, exponent); }
static __inline long double __cdecl remquol(long double x, long double y, int* quotient) {
    return remquo((double)x, (double)y, quotient);
}
static __inline long double __cdecl modfl(long double x, long double* whole) {
    double part;
    const double fraction = modf((double)x, &part);
    *whole = part;
    return fraction;
}

#ifdef __cplusplus
}
#endif
