/* Prints the library version and a few value conversions. */
#include <stdio.h>

#include "ZelmarkDaq.h"

int main(void) {
  double version = 0;
  /* Reading the version needs no device; on success it arrives as a number. */
  int error = ZEL_ReadLibraryConfigS(ZEL_LIBRARY_VERSION, &version);
  if (error != ZELE_NOERROR) {
    printf("ZEL_ReadLibraryConfigS(ZEL_LIBRARY_VERSION) failed: %d\n", error);
    return 1;
  }
  printf("ZelmarkDaq library version %.4f\n", version);

  unsigned char bytes[4];
  float value = 1.0f;
  /* One float is written starting at register 0, big-endian, filling two registers (four bytes). */
  ZEL_FLOAT32ToByteArray(&value, 0, 1, bytes);
  printf("FLOAT32 1.0 as register bytes: %02X %02X %02X %02X\n", bytes[0], bytes[1], bytes[2], bytes[3]);

  unsigned int ip = 0;
  char ipText[16];
  ZEL_IPToNumber("192.168.1.2", &ip);
  ZEL_NumberToIP(ip, ipText);
  printf("IP 192.168.1.2 as number: 0x%08X, back to text: %s\n", ip, ipText);
  /* 999 is not a valid octet, so this returns 1265 and sets ip to 0xFFFFFFFF. */
  printf("IP text \"999.1.1.1\" gives error %d\n", ZEL_IPToNumber("999.1.1.1", &ip));

  unsigned long long mac = 0;
  char macText[18];
  /* Groups may have one or two hex digits in any case; the text printed back uses two upper-case
     digits per group. */
  ZEL_MACToNumber("0:1a:2B:3:4:5", &mac);
  ZEL_NumberToMAC(mac, macText);
  printf("MAC 0:1a:2B:3:4:5 as number: 0x%012llX, back to text: %s\n", mac, macText);
  return 0;
}
