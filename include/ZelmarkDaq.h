/**
 * @file ZelmarkDaq.h
 * @brief Public C interface of libZelmarkDaq: find, open and use Zelmark
 *        data-acquisition devices (Avian family, Finch, Auk, Gull bridge).
 *
 * Every function returns an int error code (0 = success, 201-204 warnings,
 * 1200 and above errors) unless documented otherwise. Any thread may call any
 * function. There is no initialisation call: the first call creates what it
 * needs, and the library tears itself down when it is unloaded; calls that
 * race with teardown return ZELE_UNKNOWN_ERROR (1221).
 *
 * Functions of features not yet available in this build return
 * ZELE_UNSUPPORTED_CASE (1267); the README lists them.
 *
 * First steps: the data files and where they live (@ref zel_data_dir), the
 * configuration keys (@ref zel_config), turning on the debug log
 * (@ref zel_debug_log), what ZEL_ListAll searches and how long it takes, and
 * what the library does on fatal signals (@ref zel_signals).
 */
#ifndef ZELMARK_DAQ_H
#define ZELMARK_DAQ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZEL_BUILDING_LIBRARY)
#define ZEL_API __attribute__((visibility("default")))
#else
#define ZEL_API
#endif

/** Longest string a device register holds (characters, without the zero). */
#define ZEL_STRING_MAX_SIZE 49
/** Size of caller buffers that receive library texts (255 characters + 0). */
#define ZEL_MAX_TEXT_SIZE 256

/* ------------------------------------------------------------------ */
/* Error codes                                                          */
/* ------------------------------------------------------------------ */
#define ZELE_NOERROR 0
/* Warnings: the operation still happened as described. */
#define ZELE_FRAMES_OMITTED 201
#define ZELE_LOG_STREAM_BAD 202
#define ZELE_DEFAULT_CALIBRATION_USED 203
#define ZELE_LOG_NOT_OPEN 204
/* Modbus exception k answered by the device gives 1200 + k. */
#define ZELE_MODBUS_EXCEPTION_BASE 1200
#define ZELE_MODBUS_ILLEGAL_FUNCTION 1201
#define ZELE_MODBUS_ILLEGAL_ADDRESS 1202
#define ZELE_MODBUS_ILLEGAL_VALUE 1203
#define ZELE_MODBUS_DEVICE_FAILURE 1204
#define ZELE_MODBUS_ACKNOWLEDGE 1205
#define ZELE_MODBUS_DEVICE_BUSY 1206
#define ZELE_MODBUS_MEMORY_PARITY 1208
#define ZELE_MODBUS_GATEWAY_PATH 1210
#define ZELE_MODBUS_GATEWAY_TARGET 1211
#define ZELE_UNKNOWN_ERROR 1221
#define ZELE_INVALID_DEVICE_TYPE 1222
#define ZELE_INVALID_LOWLEVEL_HANDLE 1223
#define ZELE_INVALID_HANDLE 1224
#define ZELE_NO_STREAM_RUNNING 1225
#define ZELE_NO_MATCHING_DEVICE 1227
#define ZELE_STREAM_OUT_NOT_INITIALIZED 1228
#define ZELE_DEVICE_ALREADY_OPEN 1229
#define ZELE_DEVICE_HELD_ELSEWHERE 1230
#define ZELE_CONNECT_FAILED 1231
#define ZELE_INVALID_STREAM_OUT_INDEX 1232
#define ZELE_SOCKET_ERROR 1233
#define ZELE_STREAM_SCAN_RATE_MISMATCH 1234
#define ZELE_USB_OPEN_FAILED 1236
#define ZELE_RECONNECT_FAILED 1239
#define ZELE_DEVICE_HANDED_OVER 1240
#define ZELE_LIBUSB_INIT_FAILED 1241
#define ZELE_STREAM_FLUSH_TIMEOUT 1242
#define ZELE_ROBIN_NOT_SUPPORTED_BY_ZEL 1243
#define ZELE_PLOVER_NOT_SUPPORTED_BY_ZEL 1246
#define ZELE_EGRETNOT_SUPPORTED_BY_ZEL 1249
#define ZELE_INVALID_ADDRESS 1250
#define ZELE_INVALID_CONNECTION_TYPE 1251
#define ZELE_INVALID_DIRECTION 1252
#define ZELE_INVALID_FUNCTION 1253
#define ZELE_INCORRECT_MODBUS_LENGTH 1254
#define ZELE_INVALID_VALUE 1255
#define ZELE_INVALID_PROTOCOL_ID 1256
#define ZELE_INVALID_TRANSACTION_ID 1257
#define ZELE_STREAM_OUT_BUFFER_FULL 1258
#define ZELE_UNKNOWN_DATA_TYPE 1259
#define ZELE_OUT_OF_MEMORY 1260
#define ZELE_CANNOT_SEND 1261
#define ZELE_PARTIAL_SEND 1262
#define ZELE_NO_RESPONSE 1263
#define ZELE_INCORRECT_NUM_RESPONSE_BYTES 1264
#define ZELE_INVALID_IP 1265
#define ZELE_UNSUPPORTED_CASE 1267
#define ZELE_INVALID_INDEX 1268
#define ZELE_INVALID_LENGTH 1269
#define ZELE_ERROR_BIT_SET 1270
#define ZELE_MAX_BYTES_TOO_SMALL 1271
#define ZELE_NULL_POINTER 1272
#define ZELE_NO_DEVICE_FOR_INTENT 1273
#define ZELE_RESERVED_NAME 1274
#define ZELE_UNKNOWN_DEVICE_TYPE_STRING 1275
#define ZELE_UNKNOWN_CONNECTION_TYPE_STRING 1276
#define ZELE_INVALID_IDENTIFIER 1277
#define ZELE_PACKET_SIZE_TOO_LARGE 1278
#define ZELE_TRANSACTION_ID_ERR 1279
#define ZELE_PROTOCOL_ID_ERR 1280
#define ZELE_LENGTH_ERR 1281
#define ZELE_UNIT_ID_ERR 1282
#define ZELE_FUNCTION_ERR 1283
#define ZELE_ADDRESS_ECHO_ERR 1284
#define ZELE_NUM_REGISTERS_ECHO_ERR 1285
#define ZELE_BYTE_COUNT_ERR 1286
#define ZELE_FILE_OPEN_FAILED 1289
#define ZELE_CONFIG_PARSING_ERROR 1290
#define ZELE_INVALID_NUM_VALUES 1291
#define ZELE_CONSTANTS_FILE_NOT_FOUND 1292
#define ZELE_INVALID_CONSTANTS_FILE 1293
#define ZELE_INVALID_NAME 1294
#define ZELE_OVERSPECIFIED_PORT 1296
#define ZELE_INTENT_NOT_READY 1297
#define ZELE_ATTRIBUTE_LOAD_FAILED 1298
#define ZELE_INVALID_CONFIG_VALUE 1299
#define ZELE_EXTENDED_ERROR_MISMATCH 1300
#define ZELE_STREAM_BUFFER_FULL 1301
#define ZELE_COULD_NOT_START_STREAM 1302
#define ZELE_STREAM_STOPPED 1303
#define ZELE_INVALID_SETTING_OR_CONSTANT 1305
#define ZELE_TIMEOUT 1306
#define ZELE_OLD_FIRMWARE 1307
#define ZELE_STREAM_OUT_ONLY 1308
#define ZELE_NOT_ENOUGH_SCANS 1309
#define ZELE_TEMPERATURE_OUT_OF_RANGE 1310
#define ZELE_VOLTAGE_OUT_OF_RANGE 1311
#define ZELE_NOT_STRING_TYPE 1312
#define ZELE_INVALID_INFO_HANDLE 1313
#define ZELE_NOTHING_FOUND_UNNAMED 1314
/** The remembered-addresses (auto-IPs) file cannot be opened. */
#define ZELE_AUTO_IPS_FILE_NOT_FOUND 1316
/** The remembered-addresses file or one of its entries is not valid. */
#define ZELE_AUTO_IPS_FILE_INVALID 1317
#define ZELE_INVALID_INTERVAL_HANDLE 1318
#define ZELE_NAMED_MUTEX_PERMISSION_DENIED 1319
#define ZELE_FIRST_CHANNEL_CAN_RETURN_FFFF 1320
/* Statuses the device itself reports in stream data. */
/** Device answer to a stream stop when no stream runs. */
#define ZELE_DEVICE_STREAM_NOT_RUNNING 2620
/** Stream status: the device's auto-recovery is active (not an error). */
#define ZELE_STREAM_AUTO_RECOVERY_ACTIVE 2940
/** Stream status: auto-recovery ended; scans were skipped. */
#define ZELE_STREAM_AUTO_RECOVERY_END 2941
/** Stream status: a burst completed (all requested scans sent). */
#define ZELE_STREAM_BURST_COMPLETE 2944

/* ------------------------------------------------------------------ */
/* Device types (also the USB product ID; the vendor ID is 0x2F1D)     */
/* ------------------------------------------------------------------ */
#define ZEL_dtANY 0
#define ZEL_dtPIPIT 2
#define ZEL_dtROBIN 3 /* recognised, not supported */
#define ZEL_dtWREN 4
#define ZEL_dtPLOVER 6 /* recognised, not supported */
#define ZEL_dtHERON 7
#define ZEL_dtOSPREY 8
#define ZEL_dtEGRET 9 /* recognised, not supported */
#define ZEL_dtLARK 13
#define ZEL_dtAVIAN 84 /* any of Pipit, Wren, Heron, Osprey, Lark */
#define ZEL_dtFINCH 200
#define ZEL_dtAUK 204
#define ZEL_dtGULL_BRIDGE 1000
/** Type reported for the demo device, which answers without hardware: open it with the identifier
 *  "ZEL_DEMO_MODE" or "-2" (exact case). */
#define ZEL_dtDEMO -4

/* ------------------------------------------------------------------ */
/* Caller-facing connection types (ZEL_Open, handle info, listings)     */
/* ------------------------------------------------------------------ */
#define ZEL_ctANY 0
#define ZEL_ctUSB 1
#define ZEL_ctTCP 2
#define ZEL_ctNETWORK_TCP 2
#define ZEL_ctETHERNET 3
#define ZEL_ctETHERNET_TCP 3
#define ZEL_ctWIFI 4
#define ZEL_ctWIFI_TCP 4
#define ZEL_ctNETWORK_UDP 5
#define ZEL_ctETHERNET_UDP 6
#define ZEL_ctWIFI_UDP 7
#define ZEL_ctNETWORK_ANY 8
#define ZEL_ctETHERNET_ANY 9
#define ZEL_ctWIFI_ANY 10
#define ZEL_ctANY_UDP 11

/* ------------------------------------------------------------------ */
/* Data types, directions, stream modes                                 */
/* ------------------------------------------------------------------ */
#define ZEL_UINT16 0
#define ZEL_UINT32 1
#define ZEL_INT32 2
#define ZEL_FLOAT32 3
#define ZEL_UINT64 4
#define ZEL_STRING 98
#define ZEL_BYTE 99

#define ZEL_READ 0
#define ZEL_WRITE 1

#define ZEL_STREAM_MODE_COMMAND_RESPONSE 0
#define ZEL_STREAM_MODE_AUTO_RESPONSE 1
/** Value of missing or filler samples in stream data. */
#define ZEL_DUMMY_VALUE -9999.0

/* ------------------------------------------------------------------ */
/* Thermocouple types (ZEL_TCVoltsToTemp)                               */
/* ------------------------------------------------------------------ */
#define ZEL_ttB 6001
#define ZEL_ttE 6002
#define ZEL_ttJ 6003
#define ZEL_ttK 6004
#define ZEL_ttN 6005
#define ZEL_ttR 6006
#define ZEL_ttS 6007
#define ZEL_ttT 6008
#define ZEL_ttC 6009

/* ------------------------------------------------------------------ */
/* Data directory                                                       */
/* ------------------------------------------------------------------ */
/**
 * @page zel_data_dir Data directory
 *
 * The library's data files live in `<prefix>/share/Zelmark/ZEL/`, where `<prefix>` is the install prefix the
 * library was built for: `/usr/local/share/Zelmark/ZEL/` with the default prefix `/usr/local`. Ask for it with
 * `pkg-config --variable=datadir zelmarkdaq`, or in CMake, after `find_package(ZelmarkDaq)`, with the variable
 * `ZelmarkDaq_DATA_DIR`.
 *
 * - `zel_constants.json`: register names, addresses and types, and the texts of the error codes
 *   (ZEL_CONSTANTS_FILE). Needed by every function that takes a register name, and by ZEL_ErrorToString.
 * - `zel_startup_configs.json`: optional startup configuration file, read by the first call of each process
 *   (format: ZEL_LoadConfigurationFile). Settings made there apply to every program on the host.
 * - `zel.log`: the debug log, when it is turned on (ZEL_DEBUG_LOG_FILE, @ref zel_debug_log).
 * - `zel_specific_ips.config`: addresses every network search tries (ZEL_SPECIFIC_IPS_FILE).
 * - `zel_deep_search.config`: address ranges a network search tries when it found too few devices
 *   (ZEL_DEEP_SEARCH_FILE).
 * - `zel_auto_ips.json`: addresses where devices were found before, kept up to date by the library
 *   (ZEL_AUTO_IPS_FILE, ZEL_AUTO_IPS).
 *
 * Each of these has a configuration key that points it elsewhere. The library writes `zel.log` and
 * `zel_auto_ips.json`: where the program's user may not write in the data directory, point ZEL_DEBUG_LOG_FILE
 * and ZEL_AUTO_IPS_FILE at writable places.
 */

/* ------------------------------------------------------------------ */
/* Debug log levels and modes                                           */
/* ------------------------------------------------------------------ */
/**
 * @page zel_debug_log Debug log
 *
 * The library can write a text log of what it does, one line per entry, for example
 * `[Mar 07 14:05:09 2025] INFO - handle   1: text`. It is off by default (mode NEVER). To turn it on:
 *
 *     ZEL_WriteLibraryConfigS(ZEL_DEBUG_LOG_MODE, ZEL_DEBUG_LOG_MODE_CONTINUOUS);
 *     ZEL_WriteLibraryConfigStringS(ZEL_DEBUG_LOG_FILE, "/tmp/zel.log");   (optional)
 *
 * or, for every program on the host, in the startup file `zel_startup_configs.json` of the data directory:
 *
 *     {"ZEL_CONFIG_VALUES": [{"ZEL_DEBUG_LOG_MODE": "ZEL_DEBUG_LOG_MODE_CONTINUOUS"}]}
 *
 * Set ZEL_DEBUG_LOG_LEVEL for more or less detail (ZEL_TRACE for everything but stream packets, ZEL_WARNING to
 * leave out the packet dumps).
 *
 * The file is `zel.log` in the data directory by default (@ref zel_data_dir;
 * `/usr/local/share/Zelmark/ZEL/zel.log` with the default prefix), which ordinary users usually may not write: the
 * library then prints "ZEL Warning: Log file ... could not be opened for writing" on standard error and ZEL_Log
 * returns ZELE_LOG_NOT_OPEN (204). ZEL_DEBUG_LOG_FILE moves it. The file is emptied whenever the library opens it
 * (at the first write of each process and after each change of ZEL_DEBUG_LOG_FILE) and when it grows past
 * ZEL_DEBUG_LOG_FILE_MAX_SIZE characters; it is not rotated. Entries wait in memory (at most
 * ZEL_DEBUG_LOG_BUFFER_MAX_SIZE; older ones are overwritten and the log says how many) and a thread of the
 * library writes them every ZEL_DEBUG_LOG_SLEEP_TIME_MS; the time stamp is the time of writing.
 *
 * Levels: ZEL_DEBUG_LOG_LEVEL is the lowest level kept; entries below it are dropped. Levels are compared as
 * numbers (a level of 3 keeps ZEL_DEBUG and above). ZEL_Log writes the application's own lines at any level.
 */
/** Dumps of every stream data packet (very verbose; only kept at this level). */
#define ZEL_STREAM_PACKET 1
/** Finest tracing: each step of searching, opening, initialising and closing devices. */
#define ZEL_TRACE 2
/** Debugging detail. */
#define ZEL_DEBUG 4
/** Information (the default level): the library version, devices registered, searches started. */
#define ZEL_INFO 6
/** Dumps of every command and reply packet in hex, with each Modbus frame spelled out with register names
 *  when ZEL_DEBUG_LOG_SHOULD_INTERPRET_PACKETS is set. Kept at the default level ZEL_INFO. */
#define ZEL_PACKET 7
/** Warnings: something failed and the library went on (a refused signal handler, a skipped address). */
#define ZEL_WARNING 8
/** Free for the application's own lines (ZEL_Log). */
#define ZEL_USER 9
/** Errors. In mode ON_ERROR an entry of this level or above makes the waiting entries be written. */
#define ZEL_ERROR 10
/** Fatal errors, such as a caught fatal signal (@ref zel_signals). */
#define ZEL_FATAL 12

/** Mode (the default): nothing is logged and no writer thread runs. */
#define ZEL_DEBUG_LOG_MODE_NEVER 1
/** Mode: entries are written as they come, within about ZEL_DEBUG_LOG_SLEEP_TIME_MS. */
#define ZEL_DEBUG_LOG_MODE_CONTINUOUS 2
/** Mode: entries wait in memory (the last ZEL_DEBUG_LOG_BUFFER_MAX_SIZE) and are written only once an entry of
 *  level ZEL_ERROR or ZEL_FATAL arrives, so the file shows what led to each error. */
#define ZEL_DEBUG_LOG_MODE_ON_ERROR 3

/* ------------------------------------------------------------------ */
/* Configuration keys (the driver configurations)                       */
/* ------------------------------------------------------------------ */
/**
 * @page zel_config Configuration keys
 *
 * Numeric and boolean keys are written with ZEL_WriteLibraryConfigS and read with ZEL_ReadLibraryConfigS
 * (a boolean reads 1.0 or 0.0). ZEL_WriteLibraryConfigStringS also takes a number as text, "default" (any case;
 * restores the default given below) or a symbolic value name; symbolic names must be spelled exactly, key
 * included, in upper case (ZEL_DEBUG_LOG_LEVEL with "ZEL_TRACE" or "TRACE"). Key names otherwise ignore case.
 * The startup file (@ref zel_data_dir) sets keys the same way when a process first calls the library.
 *
 * Integer and boolean keys take the value truncated toward zero; a boolean is true when that is not 0 (0.5
 * writes false). NaN, infinities and values outside the int range are refused. "Refused" below means that the
 * write returns ZELE_INVALID_CONFIG_VALUE (1299) and the key keeps its value. An integer key without a stated
 * range takes any int. A change applies to work that starts afterwards (a command, a search, an open); the
 * debug log hears of its keys' changes at once. Keys of streaming, which is not yet available in this build,
 * are stored and checked only.
 */
/** Read only: the library version as a number (1.2308). Writing it is refused. */
#define ZEL_LIBRARY_VERSION "ZEL_LIBRARY_VERSION"

/* --- Time-outs: milliseconds, 0 to INT_MAX (negative values are refused) --- */
/** Alias: writing it sets ZEL_ETHERNET_OPEN_TIMEOUT_MS and ZEL_WIFI_OPEN_TIMEOUT_MS. Reads back the value
 *  last written to it. Default 1000. */
#define ZEL_OPEN_TCP_DEVICE_TIMEOUT_MS "ZEL_OPEN_TCP_DEVICE_TIMEOUT_MS"
/** Alias: writing it sets ZEL_USB_SEND_RECEIVE_TIMEOUT_MS, ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS and
 *  ZEL_WIFI_SEND_RECEIVE_TIMEOUT_MS. Reads back the value last written to it. Default 4000. */
#define ZEL_SEND_RECEIVE_TIMEOUT_MS "ZEL_SEND_RECEIVE_TIMEOUT_MS"
/** Longest wait for a TCP connection to a network device (searches of Ethernet or of both network media, and
 *  reconnection); also the identity-read time-out of a remembered Ethernet address that failed before.
 *  Default 1000. */
#define ZEL_ETHERNET_OPEN_TIMEOUT_MS "ZEL_ETHERNET_OPEN_TIMEOUT_MS"
/** Longest wait for an Ethernet device's reply to a command; 0 counts as 1 ms. Default 2600. */
#define ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS "ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS"
/** Longest wait for a TCP connection when only WiFi is searched; also the identity-read time-out of a
 *  remembered WiFi address that failed before. Default 1000. */
#define ZEL_WIFI_OPEN_TIMEOUT_MS "ZEL_WIFI_OPEN_TIMEOUT_MS"
/** Longest wait for a WiFi device's reply, and for the identity reads of a network device whose medium is not
 *  known yet (searches); 0 counts as 1 ms. Default 4000. */
#define ZEL_WIFI_SEND_RECEIVE_TIMEOUT_MS "ZEL_WIFI_SEND_RECEIVE_TIMEOUT_MS"
/** Open time-out of USB devices. Default 1000. Stored only: opening a USB device does not wait on it. */
#define ZEL_USB_OPEN_TIMEOUT_MS "ZEL_USB_OPEN_TIMEOUT_MS"
/** Longest wait for a USB device's reply; 0 counts as 1 ms. Default 2600. */
#define ZEL_USB_SEND_RECEIVE_TIMEOUT_MS "ZEL_USB_SEND_RECEIVE_TIMEOUT_MS"

/* --- Commands --- */
/** Boolean: frames of consecutive registers in one call are merged into fewer frames, so that more fit in a
 *  packet. Default true. */
#define ZEL_ALLOWS_AUTO_CONDENSE_ADDRESSES "ZEL_ALLOWS_AUTO_CONDENSE_ADDRESSES"
/** Boolean, stored only (no effect). Default true. */
#define ZEL_ALLOWS_AUTO_MULTIPLE_FEEDBACKS "ZEL_ALLOWS_AUTO_MULTIPLE_FEEDBACKS"
/** Boolean: a register that the constants file says needs newer firmware than the device has is refused with
 *  ZELE_OLD_FIRMWARE (1307) before anything is sent. Default true. */
#define ZEL_OLD_FIRMWARE_CHECK "ZEL_OLD_FIRMWARE_CHECK"
/** Boolean: a command whose reply keeps carrying the wrong transaction id is sent once more. Default true. */
#define ZEL_RETRY_ON_TRANSACTION_ID_MISMATCH "ZEL_RETRY_ON_TRANSACTION_ID_MISMATCH"
/** What a call whose frames carry no values does: ZEL_ZERO_LENGTH_ARRAY_ERROR (1, default) returns
 *  ZELE_INVALID_NUM_VALUES (1291); ZEL_ZERO_LENGTH_ARRAY_IGNORE_OPERATION (2) returns 0 without device
 *  traffic. Other values act as 1. */
#define ZEL_ZERO_LENGTH_ARRAY_MODE "ZEL_ZERO_LENGTH_ARRAY_MODE"
/** Upper bound of a device's packet size in bytes, applied when the device is opened; 1 to INT_MAX.
 *  Default 2147483647 (the device's own maximum). */
#define ZEL_LIMIT_NUM_BYTES_PER_PACKET "ZEL_LIMIT_NUM_BYTES_PER_PACKET"
/** Clock of intervals started afterwards (ZEL_StartInterval): ZEL_INTERVAL_CLOCK_TYPE_STEADY (1, default,
 *  monotonic) or ZEL_INTERVAL_CLOCK_TYPE_SYSTEM (2, wall clock). Another value returns ZELE_INVALID_VALUE
 *  (1255); the key then reads that value, but the clock stays as it was. */
#define ZEL_INTERVAL_CLOCK_TYPE "ZEL_INTERVAL_CLOCK_TYPE"

/* --- Discovery and listing (see ZEL_ListAll) --- */
/** Boolean: searches send the UDP broadcast discovery on every IPv4 interface and try the remembered addresses
 *  (ZEL_AUTO_IPS). False: only USB, the specific-IPs and deep-search lists, and opens by IP address.
 *  Default true. */
#define ZEL_SCAN_INADDR_BROADCAST_ENABLED "ZEL_SCAN_INADDR_BROADCAST_ENABLED"
/** Boolean: a network search that found fewer devices than wanted also tries every address of the deep-search
 *  list (ZEL_DEEP_SEARCH_FILE); ZEL_Open does so only for a serial-number or name identifier. Default true. */
#define ZEL_DEEP_SEARCH_ENABLED "ZEL_DEEP_SEARCH_ENABLED"
/** Boolean: the addresses where network devices were found, and the days they failed, are remembered in
 *  ZEL_AUTO_IPS_FILE and tried again by later broadcast searches. False: the file is neither read nor
 *  written. Default true. */
#define ZEL_AUTO_IPS "ZEL_AUTO_IPS"
/** Broadcast rounds, and tries per candidate address, of a search of Ethernet or of both network media;
 *  0 to INT_MAX (0: no broadcast, no address tried). Default 2. */
#define ZEL_LISTALL_NUM_ATTEMPTS_ETHERNET "ZEL_LISTALL_NUM_ATTEMPTS_ETHERNET"
/** The same when only WiFi is searched. Default 2. */
#define ZEL_LISTALL_NUM_ATTEMPTS_WIFI "ZEL_LISTALL_NUM_ATTEMPTS_WIFI"
/** How long each broadcast round listens for answers (ms) in a search of Ethernet or of both network media;
 *  0 to INT_MAX. Default 900. */
#define ZEL_LISTALL_TIMEOUT_MS_ETHERNET "ZEL_LISTALL_TIMEOUT_MS_ETHERNET"
/** The same when only WiFi is searched. Default 1000. */
#define ZEL_LISTALL_TIMEOUT_MS_WIFI "ZEL_LISTALL_TIMEOUT_MS_WIFI"
/** Boolean: an Ethernet-only search, and each Ethernet candidate address, runs in a thread of its own (in
 *  parallel); false: one after the other in the calling thread. Default true. */
#define ZEL_LISTALL_THREADED_ETHERNET "ZEL_LISTALL_THREADED_ETHERNET"
/** Boolean: the same for WiFi. Default true. */
#define ZEL_LISTALL_THREADED_WIFI "ZEL_LISTALL_THREADED_WIFI"
/** Boolean, stored only: USB is always searched first, in the calling thread. Default true. */
#define ZEL_LISTALL_THREADED_USB "ZEL_LISTALL_THREADED_USB"
/** Boolean: listings and open-all first identify a device found by a search of Ethernet or of both network
 *  media over UDP (then connect over TCP when the request wants TCP); false: over TCP. ZEL_Open uses UDP only
 *  for a UDP connection type. Default true. */
#define ZEL_LISTALL_UDP_ETHERNET "ZEL_LISTALL_UDP_ETHERNET"
/** Boolean: the same when only WiFi is searched. Default true. */
#define ZEL_LISTALL_UDP_WIFI "ZEL_LISTALL_UDP_WIFI"
/** Boolean: a candidate on the WiFi port (502) that is a Heron, or of unknown type, is identified over TCP when
 *  the request allows TCP, even where UDP would be used. Symbolic values TCP (true), UDP (false).
 *  Default true. */
#define ZEL_USE_TCP_INIT_FOR_HERON_WIFI_TCP "ZEL_USE_TCP_INIT_FOR_HERON_WIFI_TCP"

/* --- Reconnection of lost devices --- */
/** Pause between the reconnection thread's passes over the lost devices (ms); 0 to INT_MAX. Default 500. */
#define ZEL_AUTO_RECONNECT_WAIT_MS "ZEL_AUTO_RECONNECT_WAIT_MS"
/** Boolean: a lost device's handle goes only to a device with the same serial number. False: any device
 *  matching the handle's open request may take it. Default true. */
#define ZEL_AUTO_RECONNECT_STICKY_SERIAL "ZEL_AUTO_RECONNECT_STICKY_SERIAL"
/** Boolean: a lost device is looked for only over the medium and protocol it was connected over. False: over
 *  any its open request allows. Default true. */
#define ZEL_AUTO_RECONNECT_STICKY_CONNECTION "ZEL_AUTO_RECONNECT_STICKY_CONNECTION"

/* --- Debug log (@ref zel_debug_log); any change reaches the running log at once --- */
/** ZEL_DEBUG_LOG_MODE_NEVER (1, default), ZEL_DEBUG_LOG_MODE_CONTINUOUS (2) or ZEL_DEBUG_LOG_MODE_ON_ERROR (3),
 *  also by the names NEVER, CONTINUOUS, ON_ERROR. Any int is taken; other values act as CONTINUOUS. */
#define ZEL_DEBUG_LOG_MODE "ZEL_DEBUG_LOG_MODE"
/** Lowest level kept, ZEL_STREAM_PACKET (1) to ZEL_FATAL (12), also by name (ZEL_TRACE or TRACE, ...). Any int
 *  is taken. Default ZEL_INFO (6). */
#define ZEL_DEBUG_LOG_LEVEL "ZEL_DEBUG_LOG_LEVEL"
/** Size in characters past which the log file is emptied and started again; 0 to INT_MAX. Default 50000. */
#define ZEL_DEBUG_LOG_FILE_MAX_SIZE "ZEL_DEBUG_LOG_FILE_MAX_SIZE"
/** Entries that can wait in memory to be written; 0 to 1000000. When full, the oldest are overwritten and the
 *  log says how many were lost. Default 4000. */
#define ZEL_DEBUG_LOG_BUFFER_MAX_SIZE "ZEL_DEBUG_LOG_BUFFER_MAX_SIZE"
/** Pause of the log's writer thread between writes (ms); 0 to INT_MAX. Default 20. */
#define ZEL_DEBUG_LOG_SLEEP_TIME_MS "ZEL_DEBUG_LOG_SLEEP_TIME_MS"
/** Boolean: packet dumps (ZEL_PACKET) also spell out each Modbus frame with register names. Default true. */
#define ZEL_DEBUG_LOG_SHOULD_INTERPRET_PACKETS "ZEL_DEBUG_LOG_SHOULD_INTERPRET_PACKETS"

/* --- Process coordination --- */
/** Boolean: coordinate with the other processes of this host that use the library (process registry, hand-over
 *  of USB devices). Default true. The coordination service is not active in this build yet. */
#define ZEL_RPC_ENABLE "ZEL_RPC_ENABLE"
/** Local port of the process registry; 1 to 65535. Default 50051. */
#define ZEL_RPC_HEARTBEAT_PORT "ZEL_RPC_HEARTBEAT_PORT"
/** Longest wait (ms) for the cross-process lock of a USB device being opened, and for coordination requests;
 *  0 to INT_MAX. Default 1000. */
#define ZEL_RPC_TIMEOUT_MS "ZEL_RPC_TIMEOUT_MS"

/* --- Streaming --- */
/** Boolean: analog inputs are streamed as raw binary codes instead of volts. Default false. */
#define ZEL_STREAM_AIN_BINARY "ZEL_STREAM_AIN_BINARY"
/** Boolean: a 0xFFFF word in a scan's first channel is taken as the device's auto-recovery marker instead of
 *  ZELE_FIRST_CHANNEL_CAN_RETURN_FFFF (1320). Default false. */
#define ZEL_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED \
  "ZEL_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED"
/** Boolean: scans the device skipped during its auto-recovery reach the host buffer as ZEL_DUMMY_VALUE scans.
 *  Default true. */
#define ZEL_STREAM_AUTO_RECOVERY "ZEL_STREAM_AUTO_RECOVERY"
/** Capacity of the host stream buffer in seconds of scans; 0 to INT_MAX. Default 20. */
#define ZEL_STREAM_BUFFER_MAX_NUM_SECONDS "ZEL_STREAM_BUFFER_MAX_NUM_SECONDS"
/** Capacity of each host stream-out queue in seconds of values; 0 to INT_MAX. Default 20. */
#define ZEL_STREAM_OUT_BUFFER_MAX_NUM_SECONDS "ZEL_STREAM_OUT_BUFFER_MAX_NUM_SECONDS"
/** Bytes of device memory given to each stream-out buffer; 0 to INT_MAX. Default 16384. */
#define ZEL_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES "ZEL_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES"
/** Tries at reading a device's calibration constants before default constants are used (return 203);
 *  0 to INT_MAX. Default 10. */
#define ZEL_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS "ZEL_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS"
/** Boolean: a Heron's AIN14 is streamed as the device temperature instead of volts. Default false. */
#define ZEL_STREAM_CONVERT_AIN14 "ZEL_STREAM_CONVERT_AIN14"
/** Step (microseconds) of the stream reader's wait for more bytes; 0 = half a packet time; 0 to INT_MAX.
 *  Default 0. */
#define ZEL_STREAM_BYTES_WAIT_INCREMENT "ZEL_STREAM_BYTES_WAIT_INCREMENT"
/** Shortest sleep (microseconds) of a stream read waiting for data; 0 = 400; 0 to INT_MAX. Default 0. */
#define ZEL_STREAM_MINIMAL_US_PER_READ "ZEL_STREAM_MINIMAL_US_PER_READ"
/** TCP port of a network device's stream connection, taken when the device is opened; 1 to 65535.
 *  Default 702. */
#define ZEL_STREAM_PORT "ZEL_STREAM_PORT"
/** Socket receive buffer (bytes) of the stream connection; 0 = the system's default; 0 to INT_MAX.
 *  Default 0. */
#define ZEL_STREAM_TCP_RECEIVE_BUFFER_SIZE "ZEL_STREAM_TCP_RECEIVE_BUFFER_SIZE"
/** ZEL_STREAM_RECEIVE_TIMEOUT_MODE_CALCULATED (1, default): the stream receive time-out follows the scan rate;
 *  ZEL_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL (2): it is ZEL_STREAM_RECEIVE_TIMEOUT_MS. */
#define ZEL_STREAM_RECEIVE_TIMEOUT_MODE "ZEL_STREAM_RECEIVE_TIMEOUT_MODE"
/** Manual stream receive time-out (ms), 0 = wait indefinitely; 0 to INT_MAX. Writing it also sets
 *  ZEL_STREAM_RECEIVE_TIMEOUT_MODE to MANUAL. Default 20000. */
#define ZEL_STREAM_RECEIVE_TIMEOUT_MS "ZEL_STREAM_RECEIVE_TIMEOUT_MS"
/** ZEL_eStreamRead: ZEL_STREAM_SCANS_RETURN_ALL (1, default) waits for a whole read;
 *  ZEL_STREAM_SCANS_RETURN_ALL_OR_NONE (2) returns ZELE_NOT_ENOUGH_SCANS (1309) at once when fewer are
 *  buffered. */
#define ZEL_STREAM_SCANS_RETURN "ZEL_STREAM_SCANS_RETURN"
/** Floating: factor on the expected time per packet used to pace stream polling; must be positive and finite
 *  (else refused). Default 1.0005. */
#define ZEL_STREAM_SLEEP_FACTOR "ZEL_STREAM_SLEEP_FACTOR"
/** Stream packets per second assumed when sizing the receive waits of a stream without receive time-out;
 *  0 or less returns ZELE_INVALID_SETTING_OR_CONSTANT (1305), value kept. Default 25. */
#define ZEL_STREAM_TRANSFERS_PER_SECOND "ZEL_STREAM_TRANSFERS_PER_SECOND"
/** ZEL_STREAM_THREADS_PRIORITY_AUTO_ELEVATED (1, default): stream threads get real-time priority where the
 *  system permits; other values leave their priority alone. */
#define ZEL_STREAM_THREADS_PRIORITY_MODE "ZEL_STREAM_THREADS_PRIORITY_MODE"
/** ZEL_STREAM_PROCESS_PRIORITY_ELEVATED (1, default). On Linux the process priority is never changed. */
#define ZEL_STREAM_PROCESS_PRIORITY_MODE "ZEL_STREAM_PROCESS_PRIORITY_MODE"

/* --- Keys whose values are texts (ZEL_WriteLibraryConfigStringS / ZEL_ReadLibraryConfigStringS) --- */
/** Write only: loads the register map and then the error texts from this file (default: zel_constants.json
 *  in the data directory); returns the register map's error (1292 not found, 1293 not valid). Reading it is
 *  refused. */
#define ZEL_CONSTANTS_FILE "ZEL_CONSTANTS_FILE"
/** Write: loads the register map from this file. Read: the file the register map was loaded from. */
#define ZEL_MODBUS_MAP_CONSTANTS_FILE "ZEL_MODBUS_MAP_CONSTANTS_FILE"
/** Write: loads the error texts from this file (a failure is not reported). Read: the file they came from. */
#define ZEL_ERROR_CONSTANTS_FILE "ZEL_ERROR_CONSTANTS_FILE"
/** Write: the debug log's file ("default", any case: zel.log in the data directory), opened (and emptied) at
 *  the log's next write. Read: the file in use; empty before the log first opened one. */
#define ZEL_DEBUG_LOG_FILE "ZEL_DEBUG_LOG_FILE"
/** The specific-IPs list: one dotted IPv4 address per line, // comments; every network search tries these
 *  addresses. Write loads the file at once ("default" or "": zel_specific_ips.config in the data directory);
 *  1289 when it cannot be opened (the list is then empty). Read: its path. */
#define ZEL_SPECIFIC_IPS_FILE "ZEL_SPECIFIC_IPS_FILE"
/** Alias of ZEL_SPECIFIC_IPS_FILE. */
#define ZEL_SPECIAL_ADDRESSES_FILE "ZEL_SPECIAL_ADDRESSES_FILE"
/** Read only: the JSON status of the last specific-IPs load (as ZEL_GetSpecificIPsInfo gives it). */
#define ZEL_SPECIAL_ADDRESSES_STATUS "ZEL_SPECIAL_ADDRESSES_STATUS"
/** The remembered-addresses file (ZEL_AUTO_IPS), default zel_auto_ips.json in the data directory. Write
 *  stores the path; read gives it. */
#define ZEL_AUTO_IPS_FILE "ZEL_AUTO_IPS_FILE"
/** The deep-search list (lines "a.b.c.low-high", each a range of addresses; // comments), default
 *  zel_deep_search.config in the data directory. Set only by a startup configuration file: the text functions
 *  refuse it (1299); ZEL_GetDeepSearchInfo shows the list. */
#define ZEL_DEEP_SEARCH_FILE "ZEL_DEEP_SEARCH_FILE"

/* Symbolic values of configuration keys (ZEL_WriteLibraryConfigS takes the numbers,
 * ZEL_WriteLibraryConfigStringS and the startup file also the names). */
#define ZEL_INTERVAL_CLOCK_TYPE_STEADY 1
#define ZEL_INTERVAL_CLOCK_TYPE_SYSTEM 2
#define ZEL_STREAM_RECEIVE_TIMEOUT_MODE_CALCULATED 1
#define ZEL_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL 2
#define ZEL_STREAM_SCANS_RETURN_ALL 1
#define ZEL_STREAM_SCANS_RETURN_ALL_OR_NONE 2
#define ZEL_STREAM_THREADS_PRIORITY_AUTO_ELEVATED 1
#define ZEL_STREAM_PROCESS_PRIORITY_ELEVATED 1
#define ZEL_ZERO_LENGTH_ARRAY_ERROR 1
#define ZEL_ZERO_LENGTH_ARRAY_IGNORE_OPERATION 2

/* ================================================================== */
/* Register access                                                      */
/* ================================================================== */
/* Common arguments: Handle from ZEL_Open; Address a Modbus register
 * address; Name a register name of the constants file; Type a ZEL_ data
 * type; Directions ZEL_READ/ZEL_WRITE per frame; ValueCounts the number of
 * consecutive values per frame; Values all frames' values in order (read
 * values are written back in place); FailedAddress receives the register
 * address a device error names (untouched otherwise).
 *
 * A read frame of an odd number of ZEL_STRING or ZEL_BYTE values occupies an
 * even number of response bytes (its count plus one pad byte); decoding skips
 * the pad so the values of later frames come from the right offset.
 *
 * Transport errors every register function can return (network devices):
 * 1261 nothing could be sent (or the connection is closed), 1262 only part of
 * the packet was sent, 1263 no reply within the send/receive time-out
 * (ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS / ZEL_WIFI_SEND_RECEIVE_TIMEOUT_MS; a
 * time-out of 0 counts as 1 ms, never as "wait forever"), 1264 a reply of the
 * wrong size (over TCP a reply arriving in pieces is reassembled until its
 * Modbus length is complete; up to 7 trailing bytes after it are dropped;
 * over UDP a datagram longer or shorter than expected is refused), 1233 a
 * socket call failed, 1239 the device did not answer the recovery attempt
 * that follows a communication error either. Any read or send failure on a
 * TCP connection marks its socket broken, so that reconnection replaces it. */

/** Reads one value. Returns 0, 1312 for STRING/BYTE, 1259 for UINT64 or unknown types, 1224 for a bad handle. */
ZEL_API int ZEL_eReadAddress(int Handle, int Address, int Type, double* Value);
/** Reads one register by name (resolved through the constants file). */
ZEL_API int ZEL_eReadName(int Handle, const char* Name, double* Value);
/** Writes one value. */
ZEL_API int ZEL_eWriteAddress(int Handle, int Address, int Type, double Value);
/** Writes one register by name. */
ZEL_API int ZEL_eWriteName(int Handle, const char* Name, double Value);
/** Reads one value from each of NumFrames addresses. 1255 when NumFrames < 1, 1272 for null pointers. */
ZEL_API int ZEL_eReadAddresses(int Handle, int NumFrames, const int* Addresses, const int* Types, double* Values,
                               int* FailedAddress);
/** Reads one value from each of NumFrames named registers. */
ZEL_API int ZEL_eReadNames(int Handle, int NumFrames, const char** Names, double* Values, int* FailedAddress);
/** Writes one value to each of NumFrames addresses. */
ZEL_API int ZEL_eWriteAddresses(int Handle, int NumFrames, const int* Addresses, const int* Types,
                                const double* Values, int* FailedAddress);
/** Writes one value to each of NumFrames named registers. */
ZEL_API int ZEL_eWriteNames(int Handle, int NumFrames, const char** Names, const double* Values,
                            int* FailedAddress);
/** Any mix of reads and writes, ValueCounts[i] consecutive values per frame. 1291 for frames of zero values in
 * error mode. */
ZEL_API int ZEL_eAddresses(int Handle, int NumFrames, const int* Addresses, const int* Types,
                           const int* Directions, const int* ValueCounts, double* Values, int* FailedAddress);
/** As ZEL_eAddresses with register names. */
ZEL_API int ZEL_eNames(int Handle, int NumFrames, const char** Names, const int* Directions,
                       const int* ValueCounts, double* Values, int* FailedAddress);
/** Reads NumValues consecutive values (chunked to the device's packet size; buffer registers re-read one address).
 *  When a chunk fails, its code is returned and the chunks before it stay done. */
ZEL_API int ZEL_eReadAddressArray(int Handle, int Address, int Type, int NumValues, double* Values,
                                  int* FailedAddress);
ZEL_API int ZEL_eReadNameArray(int Handle, const char* Name, int NumValues, double* Values, int* FailedAddress);
/** Writes NumValues consecutive values. */
ZEL_API int ZEL_eWriteAddressArray(int Handle, int Address, int Type, int NumValues, const double* Values,
                                   int* FailedAddress);
ZEL_API int ZEL_eWriteNameArray(int Handle, const char* Name, int NumValues, const double* Values,
                                int* FailedAddress);
/** Reads ByteCount bytes (type BYTE) into Bytes. 1272 for a null Bytes. */
ZEL_API int ZEL_eReadAddressByteArray(int Handle, int Address, int ByteCount, char* Bytes, int* FailedAddress);
ZEL_API int ZEL_eReadNameByteArray(int Handle, const char* Name, int ByteCount, char* Bytes, int* FailedAddress);
/** Writes ByteCount bytes (type BYTE). */
ZEL_API int ZEL_eWriteAddressByteArray(int Handle, int Address, int ByteCount, const char* Bytes,
                                       int* FailedAddress);
ZEL_API int ZEL_eWriteNameByteArray(int Handle, const char* Name, int ByteCount, const char* Bytes,
                                    int* FailedAddress);
/** Reads a string register into String (50 bytes). */
ZEL_API int ZEL_eReadAddressString(int Handle, int Address, char* String);
/** Reads a string register by name; 1312 when the register is not a STRING. */
ZEL_API int ZEL_eReadNameString(int Handle, const char* Name, char* String);
/** Writes a string of at most 49 characters; longer gives 1269 and sends nothing. */
ZEL_API int ZEL_eWriteAddressString(int Handle, int Address, const char* String);
ZEL_API int ZEL_eWriteNameString(int Handle, const char* Name, const char* String);
/** Reads ByteCount raw bytes from the device's command connection. */
ZEL_API int ZEL_ReadRaw(int Handle, unsigned char* Data, int ByteCount);
/** Writes ByteCount raw bytes to the device's command connection. */
ZEL_API int ZEL_WriteRaw(int Handle, const unsigned char* Data, int ByteCount);
/** Builds a feedback (function 76) command without sending it (transaction id 0, unit id 1). MaxPacketBytes 0
 *  means 62, below 12 gives 1271; 1272 for null pointers; 1255 when *NumFrames < 1; returns 201 and lowers
 *  *NumFrames when not all frames fit. Never writes more than MaxPacketBytes bytes into CommandBytes: when the
 *  first frame alone does not fit, nothing is written and 1278 is returned. */
ZEL_API int ZEL_AddressesToMBFB(int MaxPacketBytes, const int* Addresses, const int* Types, const int* Directions,
                                const int* ValueCounts, const double* Values, int* NumFrames,
                                unsigned char* CommandBytes);
/** Sends a caller-built feedback command; the response (header included) replaces it in PacketBytes, which must
 *  hold the device's packet maximum (at most 1040 bytes). 1278 when the command's length field or the reply
 *  exceeds that size; 1272 for null pointers; device errors as for ZEL_eAddresses. */
ZEL_API int ZEL_MBFBComm(int Handle, unsigned char UnitID, unsigned char* PacketBytes, int* FailedAddress);
/** Decodes a feedback response into the read frames' values. 1253 when byte 7 is not 76. */
ZEL_API int ZEL_UpdateValues(const unsigned char* ResponseBytes, const int* Types, const int* Directions,
                             const int* ValueCounts, int NumFrames, double* Values);

/* ================================================================== */
/* Value conversions (no device, no log)                                */
/* ================================================================== */
/* Byte arrays hold big-endian 16-bit registers; StartRegister counts registers,
 * so the first byte used is Bytes[2 * StartRegister]. Nothing is checked. */
ZEL_API void ZEL_ByteArrayToUINT16(const unsigned char* Bytes, int StartRegister, int Count, uint16_t* Values);
ZEL_API void ZEL_UINT16ToByteArray(const uint16_t* Values, int StartRegister, int Count, unsigned char* Bytes);
ZEL_API void ZEL_ByteArrayToUINT32(const unsigned char* Bytes, int StartRegister, int Count, uint32_t* Values);
ZEL_API void ZEL_UINT32ToByteArray(const uint32_t* Values, int StartRegister, int Count, unsigned char* Bytes);
ZEL_API void ZEL_ByteArrayToINT32(const unsigned char* Bytes, int StartRegister, int Count, int32_t* Values);
ZEL_API void ZEL_INT32ToByteArray(const int32_t* Values, int StartRegister, int Count, unsigned char* Bytes);
ZEL_API void ZEL_ByteArrayToFLOAT32(const unsigned char* Bytes, int StartRegister, int Count, float* Values);
ZEL_API void ZEL_FLOAT32ToByteArray(const float* Values, int StartRegister, int Count, unsigned char* Bytes);
/** Writes the dotted-decimal text of Number (first octet most significant) into IPText (16 bytes, zero-filled).
 *  Returns 0, or 1272 for a null IPText. */
ZEL_API int ZEL_NumberToIP(unsigned int Number, char* IPText);
/** Parses an IPv4 text (as inet_aton accepts it) into a host-order number. Returns 0; 1272 for null pointers;
 *  1265 (ZELE_INVALID_IP) for a text that is not an address, storing 0xFFFFFFFF (255.255.255.255 itself is
 *  valid and returns 0). */
ZEL_API int ZEL_IPToNumber(const char* IPText, unsigned int* Number);
/** Writes "XX:XX:XX:XX:XX:XX" (upper-case) of the low 48 bits of Number into MACText (18 bytes). 0 or 1272. */
ZEL_API int ZEL_NumberToMAC(unsigned long long Number, char* MACText);
/** Parses exactly six groups of one or two hexadecimal digits joined by colons, nothing before or after (no
 *  blanks, signs or 0x prefixes). Returns 0; 1272 for null pointers; 1255 for any other text (Number untouched).
 */
ZEL_API int ZEL_MACToNumber(const char* MACText, unsigned long long* Number);

/* ================================================================== */
/* Library configuration                                                */
/* ================================================================== */
/** Writes a numeric or boolean setting (key names ignore case). 1299 for an unknown key, or a validator's code. */
ZEL_API int ZEL_WriteLibraryConfigS(const char* Parameter, double Value);
/** Reads a numeric or boolean setting; ZEL_LIBRARY_VERSION gives the library version. 1299 for unknown keys. */
ZEL_API int ZEL_ReadLibraryConfigS(const char* Parameter, double* Value);
/** Writes a setting from text: a file-valued key, "default", a symbolic value name, or a number.
 *  ZEL_SPECIFIC_IPS_FILE (alias ZEL_SPECIAL_ADDRESSES_FILE) loads that address list at once ("default" or ""
 *  names the data directory's zel_specific_ips.config): 1289 when the file cannot be opened (the list is then
 *  empty); lines that are not addresses are listed by ZEL_GetSpecificIPsInfo and do not fail the write.
 *  ZEL_DEEP_SEARCH_FILE is set only by a startup configuration file (1299 here). */
ZEL_API int ZEL_WriteLibraryConfigStringS(const char* Parameter, const char* String);
/** Reads a text setting (file names, status) into String (256 bytes). 1299 for other keys. */
ZEL_API int ZEL_ReadLibraryConfigStringS(const char* Parameter, char* String);
/** Loads a startup configuration file ("default", any case, names the default one, zel_startup_configs.json in
 *  the data directory, @ref zel_data_dir): a JSON object whose array ZEL_CONFIG_VALUES holds
 *  one-key objects {"KEY": value}. Entries apply in order and each loaded value is written as
 *  ZEL_WriteLibraryConfigS would write it: the key's validator may refuse it (the key keeps its value) and its
 *  owner hears of the change (e.g. a new ZEL_DEBUG_LOG_MODE reaches the running log at once).
 *  Returns 0; 1272 for a null FileName; 1289 when the file cannot be opened; 1290 when it is not valid JSON,
 *  has no ZEL_CONFIG_VALUES, or any entry failed (unknown key, unconvertible or refused value, failing file):
 *  the other entries are still applied and ZEL_ErrorToString(1290) then tells, once, every problem. */
ZEL_API int ZEL_LoadConfigurationFile(const char* FileName);

/* ================================================================== */
/* Register names and constants                                         */
/* ================================================================== */
/** Resolves NumFrames register names; unresolved names get -1 and the result is the lookup's error (1294). */
ZEL_API int ZEL_NamesToAddresses(int NumFrames, const char** Names, int* Addresses, int* Types);
/** Resolves one register name to its address and type. */
ZEL_API int ZEL_NameToAddress(const char* Name, int* Address, int* Type);
/** Data type of the register covering Address; 1250 when none does. */
ZEL_API int ZEL_AddressToType(int Address, int* Type);
/** Data types of NumAddresses addresses; failing ones get -1 and the result 1250. */
ZEL_API int ZEL_AddressesToTypes(int NumAddresses, const int* Addresses, int* Types);
/** Value of a named constant within a scope (a register name, optionally with a device prefix). */
ZEL_API int ZEL_LookupConstantValue(const char* Scope, const char* ConstantName, double* ConstantValue);
/** Name of the constant with ConstantValue within a scope, into ConstantName (256 bytes). */
ZEL_API int ZEL_LookupConstantName(const char* Scope, double ConstantValue, char* ConstantName);
/** Reloads the error texts and the register map from the configured constants file; failures are dropped. */
ZEL_API void ZEL_LoadConstants(void);
/** Loads error texts and registers from a JSON text. */
ZEL_API int ZEL_LoadConstantsFromString(const char* JsonString);
/** Loads the register map and error texts from a file (same as writing ZEL_CONSTANTS_FILE). */
ZEL_API int ZEL_LoadConstantsFromFile(const char* FileName);

/* ================================================================== */
/* Error text                                                           */
/* ================================================================== */
/** Copies the text of ErrorCode (at most 255 characters and a zero) into ErrorString (256 bytes). */
ZEL_API void ZEL_ErrorToString(int ErrorCode, char* ErrorString);

/* ================================================================== */
/* Open, close, handle information                                      */
/* ================================================================== */
/**
 * @page zel_signals Fatal signals
 *
 * The first call of a process that uses the device registry (opening, listing, closing or using a handle)
 * installs a handler for each of SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGTERM, SIGPIPE, SIGFPE and
 * SIGSEGV whose disposition is still the default (SIG_DFL). A signal the application already handles or
 * ignores at that moment stays in the application's charge (the debug log notes it as a warning).
 *
 * When one of these signals arrives, the handler puts the default disposition back for all of them, and a
 * thread of the library force-closes every open device (stopping its streams and releasing USB devices for
 * other processes), writes the debug log's queued lines, and raises the same signal again, which then has its
 * default effect: the process ends. This is bounded: if closing cannot
 * finish within 10 s, the process ends anyway (by SIGALRM's default action).
 *
 * SIGTSTP (Ctrl-Z) is left alone: a suspended program keeps its devices open and resumes with them.
 * To keep the library out of signal handling altogether, install your handlers (or SIG_IGN) before the first
 * call; a handler installed later replaces the library's for that signal.
 */
/** Opens a device by type, connection type and identifier (serial number, IP, name, "ANY" or null) and writes
 *  its handle. 1272 for a null Handle. The demo device ("ZEL_DEMO_MODE" or "-2") opens without hardware.
 *  USB is searched first, then the network. A device already open in this process gives its existing handle.
 *  Nothing found: 1227 (1314 when the request named no type, medium or identifier); a USB device held by
 *  another process, or whose node this user may not open: 1230. */
ZEL_API int ZEL_Open(int DeviceType, int ConnectionType, const char* Identifier, int* Handle);
/** As ZEL_Open with texts ("HERON", "ETHERNET", ...). A null or empty ConnectionType means "ANY".
 *  1272 for a null DeviceType or Handle. */
ZEL_API int ZEL_OpenS(const char* DeviceType, const char* ConnectionType, const char* Identifier, int* Handle);
/** Closes a device. 1224 for an unknown handle. */
ZEL_API int ZEL_Close(int Handle);
/** Closes every device of this process. */
ZEL_API int ZEL_CloseAll(void);
/** Reports an open device's type, API connection type, serial number, IP (host order, 0 for USB), port and
 *  maximum packet bytes; null outputs are skipped. */
ZEL_API int ZEL_GetHandleInfo(int Handle, int* DeviceType, int* ConnectionType, int* SerialNumber, int* IPAddress,
                              int* Port, int* MaxBytesPerMB);
/** Frees an info text; 0 does nothing; 1313 for an unknown info handle. */
ZEL_API int ZEL_CleanInfo(int InfoHandle);
ZEL_API int Internal_ZEL_OpenAll(int DeviceType, int ConnectionType, int* NumOpened, int* Handles, int* NumErrors,
                                 int* InfoHandle, const char** Info);
ZEL_API int Internal_ZEL_GetHandles(int* InfoHandle, const char** Info);
ZEL_API int Internal_ZEL_SetOpenMode(int Handle, int Mode);

/* ================================================================== */
/* Discovery and listing                                                */
/* ================================================================== */
/**
 * Lists the devices this process can reach, up to 128. Nothing is opened for use or registered; devices this
 * process already has open are listed too, through their existing connections.
 *
 * What is searched, in this order:
 * 1. USB (unless ConnectionType is a network type), in the calling thread: every attached device of the
 *    requested type is opened briefly and identified.
 * 2. Unless ConnectionType is ZEL_ctUSB, in parallel threads: the specific-IPs list (ZEL_SPECIFIC_IPS_FILE)
 *    and, only when ZEL_SCAN_INADDR_BROADCAST_ENABLED is set, the UDP broadcast discovery on every IPv4
 *    interface together with the remembered addresses (ZEL_AUTO_IPS, ZEL_AUTO_IPS_FILE).
 * 3. When fewer than the maximum were found and ZEL_DEEP_SEARCH_ENABLED is set, every address of the
 *    deep-search list (ZEL_DEEP_SEARCH_FILE).
 *
 * How long it takes: the broadcast makes ZEL_LISTALL_NUM_ATTEMPTS_ETHERNET rounds of listening
 * ZEL_LISTALL_TIMEOUT_MS_ETHERNET each (the _WIFI keys when only WiFi is searched): 2 x 900 ms by default.
 * Then every candidate address (answers, listed and remembered addresses) gets up to that many tries at
 * being opened and identified: a TCP connection waits at most the open time-out (ZEL_ETHERNET_OPEN_TIMEOUT_MS,
 * or ZEL_WIFI_OPEN_TIMEOUT_MS when only WiFi is searched), and each identity read at most the send/receive
 * time-out (ZEL_WIFI_SEND_RECEIVE_TIMEOUT_MS while the medium is not known yet; the medium's open time-out for a
 * remembered address that failed before) and is retried once. USB reads wait at most
 * ZEL_USB_SEND_RECEIVE_TIMEOUT_MS. So with empty lists a listing takes about 2 s; every listed address that
 * does not answer can add several seconds (candidates are tried in parallel while ZEL_LISTALL_THREADED_ETHERNET
 * and ZEL_LISTALL_THREADED_WIFI are set).
 *
 * @param DeviceType       a ZEL_dt type, ZEL_dtANY or ZEL_dtAVIAN.
 * @param ConnectionType   a ZEL_ct connection type; ZEL_ctANY searches USB and the network.
 * @param NumFound         receives the number of devices listed, 0 to 128. Required.
 * @param aDeviceTypes     receives each device's type.
 * @param aConnectionTypes receives each device's medium: 1 USB, 3 Ethernet, 4 WiFi.
 * @param aSerialNumbers   receives each device's serial number.
 * @param aIPAddresses     receives each device's IPv4 address as a host-order number (0 for USB).
 * The four arrays must hold 128 entries each and are filled from index 0; a null array is skipped. With more
 * than 128 devices, WiFi ones are left out first, then Ethernet, then USB.
 * @return 0, also when nothing was found (NumFound is then 0). When nothing was found and a device failed,
 *         that failure: e.g. ZELE_DEVICE_HELD_ELSEWHERE (1230) for a USB device another process holds or whose
 *         node this user may not open, 1243/1246/1249 for a found model the library does not support.
 *         1272 for a null NumFound; 1222 for an invalid DeviceType; 1251 for an invalid ConnectionType.
 */
ZEL_API int ZEL_ListAll(int DeviceType, int ConnectionType, int* NumFound, int* aDeviceTypes,
                        int* aConnectionTypes, int* aSerialNumbers, int* aIPAddresses);
/** As ZEL_ListAll with texts for the type and the connection type ("HERON", "ETHERNET", ...; a null or empty
 *  ConnectionType means "ANY"). 1275 / 1276 for texts that name no type / connection type. */
ZEL_API int ZEL_ListAllS(const char* DeviceType, const char* ConnectionType, int* NumFound, int* aDeviceTypes,
                         int* aConnectionTypes, int* aSerialNumbers, int* aIPAddresses);
/**
 * As ZEL_ListAll (same search, same time, same result codes), for up to MaxNumFound devices, reading from each
 * the NumAddresses register runs aAddresses[k] of aNumRegs[k] registers into aBytes. A device's bytes
 * (2 x the sum of aNumRegs, in order, big-endian as the device sends them) start at index i x that size for
 * output index i. A device whose read fails is left out of the listing.
 * The arrays must hold MaxNumFound entries, aBytes MaxNumFound x 2 x sum(aNumRegs) bytes.
 * @return as ZEL_ListAll; also 1255 for a negative MaxNumFound or NumAddresses or a register count below 1,
 *         1272 for null address or count arrays with NumAddresses above 0.
 */
ZEL_API int ZEL_ListAllExtended(int DeviceType, int ConnectionType, int NumAddresses, const int* aAddresses,
                                const int* aNumRegs, int MaxNumFound, int* NumFound, int* aDeviceTypes,
                                int* aConnectionTypes, int* aSerialNumbers, int* aIPAddresses,
                                unsigned char* aBytes);
/** Status of the last load of the specific-IPs list (ZEL_SPECIFIC_IPS_FILE) as compact JSON:
 *  {"errorCode", "IPs", "invalidIPs", "filePath", "message"}. Info stays valid until ZEL_CleanInfo(*InfoHandle).
 *  Returns the status's errorCode: 0, 1289 (file not opened) or 1290 (some lines invalid, the valid ones are
 *  used); 1272 for null pointers. Before any load the status is
 *  {"errorCode": 0, "message": "No file loaded", ...}. */
ZEL_API int ZEL_GetSpecificIPsInfo(int* InfoHandle, const char** Info);
/** The same for the deep-search list (ZEL_DEEP_SEARCH_FILE, lines "a.b.c.low-high"). */
ZEL_API int ZEL_GetDeepSearchInfo(int* InfoHandle, const char** Info);

/* ================================================================== */
/* Reconnection                                                         */
/* ================================================================== */
/**
 * Registers a function the library calls with the handle each time the device behind it was lost
 * and is back, after the application had seen a command fail on it.
 *
 * The function runs on a thread of the library where no library lock is held, once per
 * restoration and in the order of the restorations; it may use the device, close it or open
 * others. Calls for one device never overlap. The library does not call it after the handle was
 * closed or the callback replaced.
 *
 * @param Handle   a handle from ZEL_Open / ZEL_OpenS.
 * @param Callback the function, or NULL to remove the one registered.
 * @return 0, or ZELE_INVALID_HANDLE (1224) when the handle is not open.
 */
ZEL_API int ZEL_RegisterDeviceReconnectCallback(int Handle, void (*Callback)(int));

/* ================================================================== */
/* Streaming                                                            */
/* ================================================================== */
/**
 * Starts a hardware-timed stream: the device scans the addresses of aScanList at *ScanRate scans per second
 * and sends the samples; ZEL_eStreamRead returns them ScansPerRead scans at a time. A stream already running
 * on the device is stopped first. Analog inputs come in volts (raw codes with ZEL_STREAM_AIN_BINARY), other
 * registers as their unsigned 16-bit value; one value per scan-list entry and scan.
 * @param ScanRate in: the rate asked for; out: the rate the device uses.
 * @return 0; ZELE_DEFAULT_CALIBRATION_USED (203) when the stream runs on nominal calibration constants (the
 * error text gives the reason); ZELE_NULL_POINTER (1272); ZELE_INVALID_VALUE (1255) for ScansPerRead or
 * NumAddresses below 1 or a rate that is not a positive number (nothing is written to the device);
 * ZELE_FIRST_CHANNEL_CAN_RETURN_FFFF (1320) when the first stream-in address may read 0xFFFF;
 * ZELE_INVALID_ADDRESS (1250) on an Osprey for an analog input listed twice (AIN0 at 0 and at 650 count as
 * one) or an input, temperature or extended address beyond its eight inputs (nothing is written);
 * ZELE_UNSUPPORTED_CASE (1267) for a model or medium whose stream is not available (an Osprey over WiFi,
 * models other than the Heron, Wren and Osprey); a device error.
 *
 * Over WiFi the library polls the device's stream buffer with register reads on the command connection
 * (other register accesses on the handle interleave with them); over Ethernet the device sends its samples
 * on a second TCP connection, over USB on the stream endpoint.
 */
ZEL_API int ZEL_eStreamStart(int Handle, int ScansPerRead, int NumAddresses, const int* aScanList,
                             double* ScanRate);
/**
 * Stops the stream: the device stops sampling, the library's stream threads and callback end. Later reads
 * return ZELE_STREAM_STOPPED (1303). Without a stream it only tells the device to stop.
 * @return 0 or the error of telling the device (its "not streaming" answer is not an error).
 */
ZEL_API int ZEL_eStreamStop(int Handle);
/**
 * Streams exactly NumScans scans into aData (scan after scan, one value per stream-in address) and stops.
 * @return 0 or 203 as ZEL_eStreamStart; 1255 for NumScans 0 or a rate below 1 scan per second; 1272; the
 * error of a read or of the stop.
 */
ZEL_API int ZEL_StreamBurst(int Handle, unsigned int NumAddresses, const int* aScanList, double* ScanRate,
                            unsigned int NumScans, double* aData);
/**
 * The size of the stream socket's receive buffer and the bytes waiting in it, without waiting; both 0 for a
 * stream that does not come over its own TCP connection (USB).
 * @return 0, 1272, or ZELE_NO_STREAM_RUNNING (1225) without a stream.
 */
ZEL_API int ZEL_GetStreamTCPReceiveBufferStatus(int Handle, unsigned int* ReceiveBufferBytesSize,
                                                unsigned int* ReceiveBufferBytesBacklog);
/**
 * Reads ScansPerRead scans (ScansPerRead x stream-in addresses values) into aData. Scans the device skipped
 * while it recovered from an overflow of its buffer come as rows of -9999.0 (one per skipped scan and one
 * more), so that rows stay one scan period apart.
 * @param DeviceScanBacklog scans waiting in the device with the last packet.
 * @param ZELScanBacklog scans left in the library's buffer after this read.
 * @return 0; ZELE_NOT_ENOUGH_SCANS (1309) in ZEL_STREAM_SCANS_RETURN_ALL_OR_NONE mode when fewer are buffered;
 * ZELE_TIMEOUT (1306); ZELE_STREAM_STOPPED (1303) after a stop (also for a read that was waiting when
 * another thread stopped, closed or restarted the stream); ZELE_STREAM_BURST_COMPLETE (2944) once a burst's
 * last scans were read; the code that ended a failed stream (a lost or malformed packet, a device error,
 * ZELE_STREAM_BUFFER_FULL (1301), ZELE_NO_RESPONSE (1263) when the data stopped coming); 1225; 1272.
 */
ZEL_API int ZEL_eStreamRead(int Handle, double* aData, int* DeviceScanBacklog, int* ZELScanBacklog);
/**
 * Copies the whole scans buffered, at most MaxNumValues values, without waiting; *NumValuesReturned tells how
 * many values. Returns as ZEL_eStreamRead (1255 for a negative MaxNumValues).
 */
ZEL_API int ZEL_eStreamReadNoWait(int Handle, int MaxNumValues, double* aData, int* NumValuesReturned,
                                  int* DeviceScanBacklog, int* ZELScanBacklog);
/**
 * Calls Callback(Arg) on a library thread whenever a read's worth of scans is buffered, and once when the
 * stream fails; the callback may call ZEL_eStreamRead. A null Callback removes it. Once this call (or
 * ZEL_eStreamStop) has returned, the previous callback is not called again.
 * @return 0, 1225 without a stream, ZELE_STREAM_OUT_ONLY (1308) for a stream without inputs.
 */
ZEL_API int ZEL_SetStreamCallback(int Handle, void (*Callback)(void*), void* Arg);
/**
 * Sets up stream-out StreamOutIndex (0 to 3) to play a sequence the application keeps supplying with
 * ZEL_WriteAperiodicStreamOut: once a stream runs whose scan list holds 4800 + StreamOutIndex, the device writes
 * one value per scan to the register at TargetAddr (for example DAC0 at 1000, or a digital register). The
 * library forwards the queued values as the device frees room in its buffer
 * (ZEL_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES); its own queue holds ZEL_STREAM_OUT_BUFFER_MAX_NUM_SECONDS x
 * ScanRate values. A stream-out already at the index is stopped first. ScanRate must equal the stream's (a start
 * at another rate returns ZELE_STREAM_SCAN_RATE_MISMATCH, 1234). ZEL_eStreamStop and closing the device end the
 * stream-out's sending (later writes return 1303); the next stream needs a new set-up.
 * @return 0; ZELE_INVALID_STREAM_OUT_INDEX (1232); ZELE_INVALID_VALUE (1255) for a rate that is not in
 * (0, 100000] or settings that leave no room for values (nothing is written then); the register map's code for a
 * target with no register; a device error.
 */
ZEL_API int ZEL_InitializeAperiodicStreamOut(int Handle, int StreamOutIndex, int TargetAddr, double ScanRate);
/**
 * Queues NumValues values for the aperiodic stream-out at StreamOutIndex; *QueueFreeValues receives the room left
 * in the library's queue. Values queued before the stream starts are all played once it does.
 * @return 0; 1232; ZELE_NULL_POINTER (1272); ZELE_STREAM_OUT_NOT_INITIALIZED (1228) when the index has no
 * aperiodic stream-out; ZELE_INVALID_VALUE (1255) for NumValues below 1 or a value the target's type cannot hold
 * (a 16-bit target takes 0 to 65535; nothing is queued); ZELE_STREAM_OUT_BUFFER_FULL (1258) when the values do
 * not fit in the queue after waiting a second for room; ZELE_STREAM_STOPPED (1303) after ZEL_eStreamStop, or the
 * device's error that stopped the sending.
 */
ZEL_API int ZEL_WriteAperiodicStreamOut(int Handle, int StreamOutIndex, int NumValues, const double* aData,
                                        int* QueueFreeValues);
/**
 * Sets up stream-out StreamOutIndex to play the NumValues values of aData over and over, one per scan of a stream
 * whose scan list holds 4800 + StreamOutIndex, written to the register at TargetAddr. The waveform is sent to the
 * device at once (start the stream afterwards, at the same ScanRate). A stream-out already at the index is
 * stopped first.
 * @return 0; 1232; 1272; ZELE_INVALID_VALUE (1255) for NumValues below 1, a bad rate or a value the target's type
 * cannot hold; ZELE_STREAM_OUT_BUFFER_FULL (1258) for a waveform larger than the device buffer; a device error.
 */
ZEL_API int ZEL_PeriodicStreamOut(int Handle, int StreamOutIndex, int TargetAddr, double ScanRate, int NumValues,
                                  const double* aData);

/* ================================================================== */
/* Thermocouples                                                        */
/* ================================================================== */
/** Converts a thermocouple voltage (volts) with its cold-junction temperature (kelvin) to the measuring-junction
 *  temperature (kelvin). 1255 for a type outside 6001..6009, 1310/1311 out of range, 1272 for a null output. */
ZEL_API int ZEL_TCVoltsToTemp(int TCType, double TCVolts, double CJTempK, double* pTCTempK);

/* ================================================================== */
/* Timing                                                               */
/* ================================================================== */
/** Monotonic host clock in microseconds (arbitrary epoch). */
ZEL_API long long ZEL_GetHostTick(void);
/** The same tick split into its upper and lower 32 bits. */
ZEL_API void ZEL_GetHostTick32Bit(int* TickUpper, int* TickLower);
/** Starts (or restarts) the interval IntervalHandle with a period in microseconds. A negative period is
 *  refused with 1255 (an existing interval of that handle is kept). */
ZEL_API int ZEL_StartInterval(int IntervalHandle, int Microseconds);
/** Sleeps until the interval's next deadline; SkippedIntervals receives how many had already passed. */
ZEL_API int ZEL_WaitForNextInterval(int IntervalHandle, int* SkippedIntervals);
/** Removes an interval. 1318 for an unknown handle. */
ZEL_API int ZEL_CleanInterval(int IntervalHandle);

/* ================================================================== */
/* Debug log                                                            */
/* ================================================================== */
/** Adds a line to the debug log at Level; returns the log status (0, 202 or 204), or 1272 for a null String. */
ZEL_API int ZEL_Log(int Level, const char* String);
/** Truncates the debug log file; returns 0 or the log status. */
ZEL_API int ZEL_ResetLog(void);

#ifdef __cplusplus
}
#endif

#endif /* ZELMARK_DAQ_H */
