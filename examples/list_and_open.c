/* Lists the devices at the given network addresses, opens one by serial
 * number and one by IP address, and reads and writes registers by name.
 * Broadcasting stays off: only the listed addresses are asked, through the
 * specific-IPs list (a temporary file).
 *
 * Usage: list_and_open CONSTANTS_FILE [IP_ADDRESS...]
 * Without addresses there is nothing to ask: it says so and succeeds. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ZelmarkDaq.h"

#define MAX_FOUND 128

static int Check(const char* what, int error) {
  char text[ZEL_MAX_TEXT_SIZE];
  if (error == ZELE_NOERROR) {
    return 0;
  }
  ZEL_ErrorToString(error, text);
  printf("%s failed: %d (%s)\n", what, error, text);
  return 1;
}

static const char* MediumName(int connectionType) {
  switch (connectionType) {
    case ZEL_ctUSB:
      return "USB";
    case ZEL_ctETHERNET:
      return "Ethernet";
    case ZEL_ctWIFI:
      return "WiFi";
    default:
      return "other";
  }
}

static void IPText(int ip, char* text, size_t size) {
  unsigned int u = (unsigned int)ip;
  snprintf(text, size, "%u.%u.%u.%u", (u >> 24) & 255u, (u >> 16) & 255u, (u >> 8) & 255u, u & 255u);
}

/* Reads the serial number, writes and reads back a scratch register and DAC0,
 * and reads AIN0, all by name. */
static int UseDevice(int handle, const char* how) {
  double serial = 0, scratch = 0, dac = 0, ain = 0;
  if (Check("ZEL_eReadName SERIAL_NUMBER", ZEL_eReadName(handle, "SERIAL_NUMBER", &serial)) ||
      Check("ZEL_eWriteName TEST_UINT16", ZEL_eWriteName(handle, "TEST_UINT16", 4242)) ||
      Check("ZEL_eReadName TEST_UINT16", ZEL_eReadName(handle, "TEST_UINT16", &scratch)) ||
      Check("ZEL_eWriteName DAC0", ZEL_eWriteName(handle, "DAC0", 2.5)) ||
      Check("ZEL_eReadName DAC0", ZEL_eReadName(handle, "DAC0", &dac)) ||
      Check("ZEL_eReadName AIN0", ZEL_eReadName(handle, "AIN0", &ain))) {
    return 1;
  }
  printf(
      "Opened %s: handle %d, SERIAL_NUMBER %.0f, TEST_UINT16 written 4242 read %.0f, DAC0 written 2.5 read %.3f, "
      "AIN0 %.3f V\n",
      how, handle, serial, scratch, dac, ain);
  return 0;
}

int main(int argc, char** argv) {
  char dir[] = "/tmp/zel_list_and_open_XXXXXX";
  char path[sizeof(dir) + 32];
  int numFound = 0;
  int types[MAX_FOUND], media[MAX_FOUND], serials[MAX_FOUND], ips[MAX_FOUND];
  int i, failed = 0;
  FILE* file;

  if (argc < 2) {
    printf("usage: %s CONSTANTS_FILE [IP_ADDRESS...]\n", argv[0]);
    return 2;
  }
  if (Check("ZEL_LoadConstantsFromFile", ZEL_LoadConstantsFromFile(argv[1]))) {
    return 1;
  }
  if (argc < 3) {
    printf("No addresses given: nothing to list.\n");
    return 0;
  }
  /* Only the addresses given are asked: no broadcast, no deep search, and
   * remembered addresses kept in a file of this run. */
  if (Check("broadcast off", ZEL_WriteLibraryConfigS(ZEL_SCAN_INADDR_BROADCAST_ENABLED, 0)) ||
      Check("deep search off", ZEL_WriteLibraryConfigS(ZEL_DEEP_SEARCH_ENABLED, 0))) {
    return 1;
  }
  if (mkdtemp(dir) == NULL) {
    printf("Cannot make a temporary directory\n");
    return 1;
  }
  snprintf(path, sizeof(path), "%s/auto_ips.json", dir);
  failed = Check("ZEL_AUTO_IPS_FILE", ZEL_WriteLibraryConfigStringS(ZEL_AUTO_IPS_FILE, path));
  snprintf(path, sizeof(path), "%s/specific_ips.txt", dir);
  file = fopen(path, "w");
  if (file == NULL) {
    printf("Cannot write %s\n", path);
    return 1;
  }
  for (i = 2; i < argc; ++i) {
    fprintf(file, "%s\n", argv[i]);
  }
  fclose(file);
  failed = failed || Check("ZEL_SPECIFIC_IPS_FILE", ZEL_WriteLibraryConfigStringS(ZEL_SPECIFIC_IPS_FILE, path));

  if (!failed) {
    failed = Check("ZEL_ListAll", ZEL_ListAll(ZEL_dtANY, ZEL_ctANY, &numFound, types, media, serials, ips));
  }
  if (!failed) {
    printf("Found %d device(s):\n", numFound);
    for (i = 0; i < numFound; ++i) {
      char ip[16];
      IPText(ips[i], ip, sizeof(ip));
      printf("  device type %d over %s, serial number %d, IP %s\n", types[i], MediumName(media[i]), serials[i],
             ip);
    }
  }
  if (!failed && numFound > 0) {
    int bySerial = 0;
    char serial[16];
    snprintf(serial, sizeof(serial), "%d", serials[0]);
    failed = Check("ZEL_OpenS by serial number", ZEL_OpenS("ANY", "ANY", serial, &bySerial)) ||
             UseDevice(bySerial, "by serial number");
  }
  if (!failed && numFound > 1) {
    int byIP = 0;
    char ip[16];
    IPText(ips[1], ip, sizeof(ip));
    failed =
        Check("ZEL_OpenS by IP address", ZEL_OpenS("ANY", "ANY", ip, &byIP)) || UseDevice(byIP, "by IP address");
  }
  ZEL_CloseAll();
  unlink(path);
  snprintf(path, sizeof(path), "%s/auto_ips.json", dir);
  unlink(path);
  rmdir(dir);
  return failed ? 1 : 0;
}
