#ifndef ZEL_OS_INDEP_UTIL_ENDIAN_H
#define ZEL_OS_INDEP_UTIL_ENDIAN_H

// Host byte order codes: device registers are always big-endian, so values
// are reversed exactly when the host is little-endian.
enum ZEL_Endian { ZEL_BIG_ENDIAN = 1, ZEL_LITTLE_ENDIAN = 2 };

inline int GetEndian() {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return ZEL_BIG_ENDIAN;
#else
  return ZEL_LITTLE_ENDIAN;
#endif
}

#endif
