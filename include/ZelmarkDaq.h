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
/* Debug log levels and modes                                           */
/* ------------------------------------------------------------------ */
#define ZEL_STREAM_PACKET 1
#define ZEL_TRACE 2
#define ZEL_DEBUG 4
#define ZEL_INFO 6
#define ZEL_PACKET 7
#define ZEL_WARNING 8
#define ZEL_USER 9
#define ZEL_ERROR 10
#define ZEL_FATAL 12

#define ZEL_DEBUG_LOG_MODE_NEVER 1
#define ZEL_DEBUG_LOG_MODE_CONTINUOUS 2
#define ZEL_DEBUG_LOG_MODE_ON_ERROR 3

/* ------------------------------------------------------------------ */
/* Configuration keys (ZEL_WriteLibraryConfigS and friends)             */
/* ------------------------------------------------------------------ */
#define ZEL_LIBRARY_VERSION "ZEL_LIBRARY_VERSION"
#define ZEL_OPEN_TCP_DEVICE_TIMEOUT_MS "ZEL_OPEN_TCP_DEVICE_TIMEOUT_MS"
#define ZEL_SEND_RECEIVE_TIMEOUT_MS "ZEL_SEND_RECEIVE_TIMEOUT_MS"
#define ZEL_ALLOWS_AUTO_CONDENSE_ADDRESSES "ZEL_ALLOWS_AUTO_CONDENSE_ADDRESSES"
#define ZEL_ALLOWS_AUTO_MULTIPLE_FEEDBACKS "ZEL_ALLOWS_AUTO_MULTIPLE_FEEDBACKS"
#define ZEL_AUTO_IPS "ZEL_AUTO_IPS"
#define ZEL_AUTO_RECONNECT_STICKY_CONNECTION "ZEL_AUTO_RECONNECT_STICKY_CONNECTION"
#define ZEL_AUTO_RECONNECT_STICKY_SERIAL "ZEL_AUTO_RECONNECT_STICKY_SERIAL"
#define ZEL_AUTO_RECONNECT_WAIT_MS "ZEL_AUTO_RECONNECT_WAIT_MS"
#define ZEL_DEBUG_LOG_BUFFER_MAX_SIZE "ZEL_DEBUG_LOG_BUFFER_MAX_SIZE"
#define ZEL_DEBUG_LOG_FILE_MAX_SIZE "ZEL_DEBUG_LOG_FILE_MAX_SIZE"
#define ZEL_DEBUG_LOG_LEVEL "ZEL_DEBUG_LOG_LEVEL"
#define ZEL_DEBUG_LOG_MODE "ZEL_DEBUG_LOG_MODE"
#define ZEL_DEBUG_LOG_SHOULD_INTERPRET_PACKETS "ZEL_DEBUG_LOG_SHOULD_INTERPRET_PACKETS"
#define ZEL_DEBUG_LOG_SLEEP_TIME_MS "ZEL_DEBUG_LOG_SLEEP_TIME_MS"
#define ZEL_DEEP_SEARCH_ENABLED "ZEL_DEEP_SEARCH_ENABLED"
#define ZEL_ETHERNET_OPEN_TIMEOUT_MS "ZEL_ETHERNET_OPEN_TIMEOUT_MS"
#define ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS "ZEL_ETHERNET_SEND_RECEIVE_TIMEOUT_MS"
#define ZEL_INTERVAL_CLOCK_TYPE "ZEL_INTERVAL_CLOCK_TYPE"
#define ZEL_LISTALL_NUM_ATTEMPTS_ETHERNET "ZEL_LISTALL_NUM_ATTEMPTS_ETHERNET"
#define ZEL_LISTALL_NUM_ATTEMPTS_WIFI "ZEL_LISTALL_NUM_ATTEMPTS_WIFI"
#define ZEL_LISTALL_THREADED_ETHERNET "ZEL_LISTALL_THREADED_ETHERNET"
#define ZEL_LISTALL_THREADED_USB "ZEL_LISTALL_THREADED_USB"
#define ZEL_LISTALL_THREADED_WIFI "ZEL_LISTALL_THREADED_WIFI"
#define ZEL_LISTALL_TIMEOUT_MS_ETHERNET "ZEL_LISTALL_TIMEOUT_MS_ETHERNET"
#define ZEL_LISTALL_TIMEOUT_MS_WIFI "ZEL_LISTALL_TIMEOUT_MS_WIFI"
#define ZEL_LISTALL_UDP_ETHERNET "ZEL_LISTALL_UDP_ETHERNET"
#define ZEL_LISTALL_UDP_WIFI "ZEL_LISTALL_UDP_WIFI"
#define ZEL_LIMIT_NUM_BYTES_PER_PACKET "ZEL_LIMIT_NUM_BYTES_PER_PACKET"
#define ZEL_OLD_FIRMWARE_CHECK "ZEL_OLD_FIRMWARE_CHECK"
#define ZEL_RETRY_ON_TRANSACTION_ID_MISMATCH "ZEL_RETRY_ON_TRANSACTION_ID_MISMATCH"
#define ZEL_RPC_HEARTBEAT_PORT "ZEL_RPC_HEARTBEAT_PORT"
#define ZEL_RPC_ENABLE "ZEL_RPC_ENABLE"
#define ZEL_RPC_TIMEOUT_MS "ZEL_RPC_TIMEOUT_MS"
#define ZEL_SCAN_INADDR_BROADCAST_ENABLED "ZEL_SCAN_INADDR_BROADCAST_ENABLED"
#define ZEL_STREAM_AIN_BINARY "ZEL_STREAM_AIN_BINARY"
#define ZEL_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED \
  "ZEL_STREAM_DIGITAL_AUTO_RECOVERY_ERROR_DETECTION_DISABLED"
#define ZEL_STREAM_AUTO_RECOVERY "ZEL_STREAM_AUTO_RECOVERY"
#define ZEL_STREAM_BUFFER_MAX_NUM_SECONDS "ZEL_STREAM_BUFFER_MAX_NUM_SECONDS"
#define ZEL_STREAM_OUT_BUFFER_MAX_NUM_SECONDS "ZEL_STREAM_OUT_BUFFER_MAX_NUM_SECONDS"
#define ZEL_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES "ZEL_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES"
#define ZEL_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS "ZEL_STREAM_CAL_LOAD_MAX_NUM_ATTEMPTS"
#define ZEL_STREAM_CONVERT_AIN14 "ZEL_STREAM_CONVERT_AIN14"
#define ZEL_STREAM_BYTES_WAIT_INCREMENT "ZEL_STREAM_BYTES_WAIT_INCREMENT"
#define ZEL_STREAM_MINIMAL_US_PER_READ "ZEL_STREAM_MINIMAL_US_PER_READ"
#define ZEL_STREAM_PORT "ZEL_STREAM_PORT"
#define ZEL_STREAM_TCP_RECEIVE_BUFFER_SIZE "ZEL_STREAM_TCP_RECEIVE_BUFFER_SIZE"
#define ZEL_STREAM_RECEIVE_TIMEOUT_MODE "ZEL_STREAM_RECEIVE_TIMEOUT_MODE"
#define ZEL_STREAM_RECEIVE_TIMEOUT_MS "ZEL_STREAM_RECEIVE_TIMEOUT_MS"
#define ZEL_STREAM_SCANS_RETURN "ZEL_STREAM_SCANS_RETURN"
#define ZEL_STREAM_SLEEP_FACTOR "ZEL_STREAM_SLEEP_FACTOR"
#define ZEL_STREAM_TRANSFERS_PER_SECOND "ZEL_STREAM_TRANSFERS_PER_SECOND"
#define ZEL_STREAM_THREADS_PRIORITY_MODE "ZEL_STREAM_THREADS_PRIORITY_MODE"
#define ZEL_STREAM_PROCESS_PRIORITY_MODE "ZEL_STREAM_PROCESS_PRIORITY_MODE"
#define ZEL_USE_TCP_INIT_FOR_HERON_WIFI_TCP "ZEL_USE_TCP_INIT_FOR_HERON_WIFI_TCP"
#define ZEL_USB_OPEN_TIMEOUT_MS "ZEL_USB_OPEN_TIMEOUT_MS"
#define ZEL_USB_SEND_RECEIVE_TIMEOUT_MS "ZEL_USB_SEND_RECEIVE_TIMEOUT_MS"
#define ZEL_WIFI_OPEN_TIMEOUT_MS "ZEL_WIFI_OPEN_TIMEOUT_MS"
#define ZEL_WIFI_SEND_RECEIVE_TIMEOUT_MS "ZEL_WIFI_SEND_RECEIVE_TIMEOUT_MS"
#define ZEL_ZERO_LENGTH_ARRAY_MODE "ZEL_ZERO_LENGTH_ARRAY_MODE"
/* Keys whose values are texts (ZEL_WriteLibraryConfigStringS/ReadLibraryConfigStringS). */
#define ZEL_CONSTANTS_FILE "ZEL_CONSTANTS_FILE"
#define ZEL_MODBUS_MAP_CONSTANTS_FILE "ZEL_MODBUS_MAP_CONSTANTS_FILE"
#define ZEL_ERROR_CONSTANTS_FILE "ZEL_ERROR_CONSTANTS_FILE"
#define ZEL_DEBUG_LOG_FILE "ZEL_DEBUG_LOG_FILE"
#define ZEL_SPECIFIC_IPS_FILE "ZEL_SPECIFIC_IPS_FILE"
#define ZEL_SPECIAL_ADDRESSES_FILE "ZEL_SPECIAL_ADDRESSES_FILE"
#define ZEL_SPECIAL_ADDRESSES_STATUS "ZEL_SPECIAL_ADDRESSES_STATUS"
#define ZEL_AUTO_IPS_FILE "ZEL_AUTO_IPS_FILE"
#define ZEL_DEEP_SEARCH_FILE "ZEL_DEEP_SEARCH_FILE"

/* Symbolic values of configuration keys. */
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
/** Loads a startup configuration file ("default", any case, names the default one,
 *  /usr/local/share/Zelmark/ZEL/zel_startup_configs.json): a JSON object whose array ZEL_CONFIG_VALUES holds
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
/** Lists up to 128 devices. Output arrays hold 128 entries. */
ZEL_API int ZEL_ListAll(int DeviceType, int ConnectionType, int* NumFound, int* aDeviceTypes,
                        int* aConnectionTypes, int* aSerialNumbers, int* aIPAddresses);
ZEL_API int ZEL_ListAllS(const char* DeviceType, const char* ConnectionType, int* NumFound, int* aDeviceTypes,
                         int* aConnectionTypes, int* aSerialNumbers, int* aIPAddresses);
/** Lists up to MaxNumFound devices and reads the given registers of each into aBytes. */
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
ZEL_API int ZEL_eStreamStart(int Handle, int ScansPerRead, int NumAddresses, const int* aScanList,
                             double* ScanRate);
ZEL_API int ZEL_eStreamStop(int Handle);
ZEL_API int ZEL_StreamBurst(int Handle, unsigned int NumAddresses, const int* aScanList, double* ScanRate,
                            unsigned int NumScans, double* aData);
ZEL_API int ZEL_GetStreamTCPReceiveBufferStatus(int Handle, unsigned int* ReceiveBufferBytesSize,
                                                unsigned int* ReceiveBufferBytesBacklog);
ZEL_API int ZEL_eStreamRead(int Handle, double* aData, int* DeviceScanBacklog, int* ZELScanBacklog);
ZEL_API int ZEL_eStreamReadNoWait(int Handle, int MaxNumValues, double* aData, int* NumValuesReturned,
                                  int* DeviceScanBacklog, int* ZELScanBacklog);
ZEL_API int ZEL_SetStreamCallback(int Handle, void (*Callback)(void*), void* Arg);
ZEL_API int ZEL_InitializeAperiodicStreamOut(int Handle, int StreamOutIndex, int TargetAddr, double ScanRate);
ZEL_API int ZEL_WriteAperiodicStreamOut(int Handle, int StreamOutIndex, int NumValues, const double* aData,
                                        int* QueueVals);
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
