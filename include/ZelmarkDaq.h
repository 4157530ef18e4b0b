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
/**
 * @defgroup zel_errors Error codes
 * Every code a function returns. 0 is success; 201 to 204 are warnings (the operation still happened as each
 * says); codes from 1200 up are errors; 2620, 2940, 2941 and 2944 are statuses a device reports for its stream.
 * ZEL_ErrorToString gives a code's text (from the constants file, with context such as the failing address).
 * @{
 */
/** Success. */
#define ZELE_NOERROR 0
/* Warnings: the operation still happened as described. */
/** Warning: fewer frames fit into one feedback packet than were asked for; the frame count output is lowered and
 *  the packet is still built. */
#define ZELE_FRAMES_OMITTED 201
/** Warning: the debug-log file stream is in a failed state. */
#define ZELE_LOG_STREAM_BAD 202
/** Warning: a stream started using default (nominal) calibration constants; the error text gives the reason. */
#define ZELE_DEFAULT_CALIBRATION_USED 203
/** Warning: no debug-log file is open (the log is off, or its file could not be opened for writing). */
#define ZELE_LOG_NOT_OPEN 204
/* Modbus exception k answered by the device gives 1200 + k. */
/** Base of the Modbus exception codes: the device answered with Modbus exception k gives 1200 + k (also for a
 *  k not named below). */
#define ZELE_MODBUS_EXCEPTION_BASE 1200
/** Modbus exception 1 (illegal function). */
#define ZELE_MODBUS_ILLEGAL_FUNCTION 1201
/** Modbus exception 2 (illegal data address); also the final code of a device error whose details were fetched.
 *  The error text ends with ": " and the failing address. */
#define ZELE_MODBUS_ILLEGAL_ADDRESS 1202
/** Modbus exception 3 (illegal data value). */
#define ZELE_MODBUS_ILLEGAL_VALUE 1203
/** Modbus exception 4 (device failure). */
#define ZELE_MODBUS_DEVICE_FAILURE 1204
/** Modbus exception 5 (acknowledge). */
#define ZELE_MODBUS_ACKNOWLEDGE 1205
/** Modbus exception 6 (device busy). */
#define ZELE_MODBUS_DEVICE_BUSY 1206
/** Modbus exception 8 (memory parity error). */
#define ZELE_MODBUS_MEMORY_PARITY 1208
/** Modbus exception 10 (gateway path unavailable). */
#define ZELE_MODBUS_GATEWAY_PATH 1210
/** Modbus exception 11 (gateway target failed to respond). */
#define ZELE_MODBUS_GATEWAY_TARGET 1211
/** Internal inconsistency or an unexpected failure inside the library; also any call made after the library
 *  began tearing down (at unload or process exit). */
#define ZELE_UNKNOWN_ERROR 1221
/** A device type is unknown or not valid for the operation. */
#define ZELE_INVALID_DEVICE_TYPE 1222
/** A low-level handle was asked for a form it does not hold. */
#define ZELE_INVALID_LOWLEVEL_HANDLE 1223
/** The handle is not open (never opened, or closed). */
#define ZELE_INVALID_HANDLE 1224
/** A stream operation on a device that has no stream. */
#define ZELE_NO_STREAM_RUNNING 1225
/** An open found no device although the caller named a device type, connection type or identifier; also a USB
 *  device that is gone when it is opened. */
#define ZELE_NO_MATCHING_DEVICE 1227
/** An aperiodic stream-out write to an index that has no aperiodic stream-out. */
#define ZELE_STREAM_OUT_NOT_INITIALIZED 1228
/** The USB device is already open in this process. */
#define ZELE_DEVICE_ALREADY_OPEN 1229
/** The USB device is held by another process (or this user may not open its node) and was not handed over;
 *  ZEL_ErrorToString then tells which process holds it where that is known. */
#define ZELE_DEVICE_HELD_ELSEWHERE 1230
/** A TCP connection to the device did not complete within the open time-out. */
#define ZELE_CONNECT_FAILED 1231
/** A stream-out index is out of range (0 to 3). */
#define ZELE_INVALID_STREAM_OUT_INDEX 1232
/** A socket call failed. */
#define ZELE_SOCKET_ERROR 1233
/** Stream start: a stream-out set up for this stream has another scan rate than the one asked for; nothing is
 *  written to the device. */
#define ZELE_STREAM_SCAN_RATE_MISMATCH 1234
/** Opening a USB device failed for a reason other than those of 1227 and 1230. */
#define ZELE_USB_OPEN_FAILED 1236
/** The device's connection was lost and reconnecting failed; the handle stays valid and the library keeps trying
 *  in the background (ZEL_RegisterDeviceReconnectCallback). */
#define ZELE_RECONNECT_FAILED 1239
/** The device was handed over to another process that asked for it (this handle was in auto-yield mode); the
 *  handle stays valid and gets the device back when it is free again. */
#define ZELE_DEVICE_HANDED_OVER 1240
/** The USB library could not be initialised. */
#define ZELE_LIBUSB_INIT_FAILED 1241
/** Stopping a stream: flushing the device's stream data timed out. */
#define ZELE_STREAM_FLUSH_TIMEOUT 1242
/** The device is a Robin, which the library recognises but does not support. */
#define ZELE_ROBIN_NOT_SUPPORTED_BY_ZEL 1243
/** The device is a Plover, which the library recognises but does not support. */
#define ZELE_PLOVER_NOT_SUPPORTED_BY_ZEL 1246
/** The device is an Egret, which the library recognises but does not support. */
#define ZELE_EGRETNOT_SUPPORTED_BY_ZEL 1249
/** An address is not in the register map (or not valid for the operation); the error text ends with ": " and
 *  the address. */
#define ZELE_INVALID_ADDRESS 1250
/** A connection type is not valid. */
#define ZELE_INVALID_CONNECTION_TYPE 1251
/** A direction is neither ZEL_READ (0) nor ZEL_WRITE (1). */
#define ZELE_INVALID_DIRECTION 1252
/** Feedback bytes do not carry the feedback function code 76. */
#define ZELE_INVALID_FUNCTION 1253
/** A stream packet's Modbus length field is wrong. */
#define ZELE_INCORRECT_MODBUS_LENGTH 1254
/** An argument value is out of range (a count below 1, a bad clock type or scan rate, no channels, ...). */
#define ZELE_INVALID_VALUE 1255
/** A feedback command was to be built with a protocol id above 1. */
#define ZELE_INVALID_PROTOCOL_ID 1256
/** A transaction id is above 0xFFFF. */
#define ZELE_INVALID_TRANSACTION_ID 1257
/** More stream-out values than there is room for. */
#define ZELE_STREAM_OUT_BUFFER_FULL 1258
/** A data type (or a configuration value's type) is not one of the known ones. */
#define ZELE_UNKNOWN_DATA_TYPE 1259
/** Memory could not be allocated. */
#define ZELE_OUT_OF_MEMORY 1260
/** A command could not be sent (not connected, or the send failed). */
#define ZELE_CANNOT_SEND 1261
/** Fewer bytes were sent than the command holds. */
#define ZELE_PARTIAL_SEND 1262
/** No reply arrived (time-out, connection closed or not connected). */
#define ZELE_NO_RESPONSE 1263
/** A reply arrived but with another number of bytes than expected. */
#define ZELE_INCORRECT_NUM_RESPONSE_BYTES 1264
/** An IP address text is not valid. */
#define ZELE_INVALID_IP 1265
/** The operation does not handle this case (a model, medium or value it does not support). */
#define ZELE_UNSUPPORTED_CASE 1267
/** An index is out of range. */
#define ZELE_INVALID_INDEX 1268
/** A length is not valid (a string longer than ZEL_STRING_MAX_SIZE, a negative buffer size, reading past the
 *  end). */
#define ZELE_INVALID_LENGTH 1269
/** The reply's function byte has its error bit (bit 7) set. */
#define ZELE_ERROR_BIT_SET 1270
/** The maximum packet size given to ZEL_AddressesToMBFB is below 12. */
#define ZELE_MAX_BYTES_TOO_SMALL 1271
/** A required pointer argument is null. */
#define ZELE_NULL_POINTER 1272
/** A command has no device or no connection to run on. */
#define ZELE_NO_DEVICE_FOR_INTENT 1273
/** An identifier is a reserved word. */
#define ZELE_RESERVED_NAME 1274
/** A device-type text is not recognised. */
#define ZELE_UNKNOWN_DEVICE_TYPE_STRING 1275
/** A connection-type text is not recognised. */
#define ZELE_UNKNOWN_CONNECTION_TYPE_STRING 1276
/** An identifier text is not valid. */
#define ZELE_INVALID_IDENTIFIER 1277
/** A packet is larger than the connection allows. */
#define ZELE_PACKET_SIZE_TOO_LARGE 1278
/** The reply's transaction id differs from the command's. */
#define ZELE_TRANSACTION_ID_ERR 1279
/** The reply's protocol id differs from the command's. */
#define ZELE_PROTOCOL_ID_ERR 1280
/** The reply's Modbus length field is wrong. */
#define ZELE_LENGTH_ERR 1281
/** The reply's unit id differs from the command's. */
#define ZELE_UNIT_ID_ERR 1282
/** The reply's function code differs from the command's. */
#define ZELE_FUNCTION_ERR 1283
/** A write reply echoes another address than the command's. */
#define ZELE_ADDRESS_ECHO_ERR 1284
/** A write reply echoes another register count than the command's. */
#define ZELE_NUM_REGISTERS_ECHO_ERR 1285
/** A read reply's byte count differs from the one expected. */
#define ZELE_BYTE_COUNT_ERR 1286
/** A configuration file or an address-list file could not be opened. */
#define ZELE_FILE_OPEN_FAILED 1289
/** A configuration file is not valid (or some of its entries failed); ZEL_ErrorToString tells every problem
 *  once. */
#define ZELE_CONFIG_PARSING_ERROR 1290
/** A number of values is not valid for the frame (for example a frame of zero values). */
#define ZELE_INVALID_NUM_VALUES 1291
/** The constants file could not be opened. */
#define ZELE_CONSTANTS_FILE_NOT_FOUND 1292
/** The constants file (or text) is not valid; the error text tells what was wrong. */
#define ZELE_INVALID_CONSTANTS_FILE 1293
/** A register or constant name is unknown or too long, or a scope is not found or ambiguous. */
#define ZELE_INVALID_NAME 1294
/** An identifier names a port (or pipe) while the connection type is ZEL_ctANY. */
#define ZELE_OVERSPECIFIED_PORT 1296
/** A command is not in the state the step needs. */
#define ZELE_INTENT_NOT_READY 1297
/** A found device's attributes could not be loaded. */
#define ZELE_ATTRIBUTE_LOAD_FAILED 1298
/** A configuration key is unknown, has the wrong type for the function, or its value is refused or cannot be
 *  read. */
#define ZELE_INVALID_CONFIG_VALUE 1299
/** The device's details of an error answered for another command or error. */
#define ZELE_EXTENDED_ERROR_MISMATCH 1300
/** The host stream buffer is full (the application did not read fast enough); the stream stops. */
#define ZELE_STREAM_BUFFER_FULL 1301
/** A stream could not be configured or started. */
#define ZELE_COULD_NOT_START_STREAM 1302
/** The stream is stopped or not running (also given to a reader waiting when the stream was stopped). */
#define ZELE_STREAM_STOPPED 1303
/** A setting is out of range, a constant is not found, or calibration constants are not valid. */
#define ZELE_INVALID_SETTING_OR_CONSTANT 1305
/** A timed wait expired (for stream scans, or for the lock of a USB device). */
#define ZELE_TIMEOUT 1306
/** The device's firmware is older than the register needs. */
#define ZELE_OLD_FIRMWARE 1307
/** A stream-in operation on a stream that only streams out. */
#define ZELE_STREAM_OUT_ONLY 1308
/** An all-or-none stream read found fewer scans buffered than asked for; nothing is returned. */
#define ZELE_NOT_ENOUGH_SCANS 1309
/** A temperature is outside the thermocouple type's range. */
#define ZELE_TEMPERATURE_OUT_OF_RANGE 1310
/** A voltage is outside the thermocouple type's range. */
#define ZELE_VOLTAGE_OUT_OF_RANGE 1311
/** A string operation on a register whose type is not ZEL_STRING. */
#define ZELE_NOT_STRING_TYPE 1312
/** An info handle is not registered (already cleaned, or never given). */
#define ZELE_INVALID_INFO_HANDLE 1313
/** An open that named no device type, connection type or identifier found no device. */
#define ZELE_NOTHING_FOUND_UNNAMED 1314
/** The remembered-addresses (auto-IPs) file cannot be opened. */
#define ZELE_AUTO_IPS_FILE_NOT_FOUND 1316
/** The remembered-addresses file or one of its entries is not valid. */
#define ZELE_AUTO_IPS_FILE_INVALID 1317
/** An interval handle is not registered. */
#define ZELE_INVALID_INTERVAL_HANDLE 1318
/** The host-wide lock of a USB device could not be opened. */
#define ZELE_NAMED_MUTEX_PERMISSION_DENIED 1319
/** A stream scan list begins with a channel that can legally read 0xFFFF (which the device uses to mark
 *  auto-recovery), or such a channel read 0xFFFF. */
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
/** @} */

/* ------------------------------------------------------------------ */
/* Device types (also the USB product ID; the vendor ID is 0x2F1D)     */
/* ------------------------------------------------------------------ */
/**
 * @defgroup zel_device_types Device types
 * What ZEL_Open and the listings take and report as DeviceType; also each model's USB product ID (the vendor ID
 * is 0x2F1D).
 * @{
 */
/** Any device type (open or list whatever is found). */
#define ZEL_dtANY 0
/** Pipit (Avian family; USB). */
#define ZEL_dtPIPIT 2
/** Robin: recognised, not supported (ZELE_ROBIN_NOT_SUPPORTED_BY_ZEL). */
#define ZEL_dtROBIN 3 /* recognised, not supported */
/** Wren (Avian family; USB and network). */
#define ZEL_dtWREN 4
/** Plover: recognised, not supported (ZELE_PLOVER_NOT_SUPPORTED_BY_ZEL). */
#define ZEL_dtPLOVER 6 /* recognised, not supported */
/** Heron (Avian family; USB and network). */
#define ZEL_dtHERON 7
/** Osprey (Avian family; USB and network). */
#define ZEL_dtOSPREY 8
/** Egret: recognised, not supported (ZELE_EGRETNOT_SUPPORTED_BY_ZEL). */
#define ZEL_dtEGRET 9 /* recognised, not supported */
/** Lark (Avian family; USB and network). */
#define ZEL_dtLARK 13
/** Any device of the Avian family: Pipit, Wren, Heron, Osprey or Lark. */
#define ZEL_dtAVIAN 84 /* any of Pipit, Wren, Heron, Osprey, Lark */
/** Finch (USB). */
#define ZEL_dtFINCH 200
/** Auk (USB). */
#define ZEL_dtAUK 204
/** Gull bridge. */
#define ZEL_dtGULL_BRIDGE 1000
/** Type reported for the demo device, which answers without hardware: open it with the identifier
 *  "ZEL_DEMO_MODE" or "-2" (exact case). */
#define ZEL_dtDEMO -4
/** @} */

/* ------------------------------------------------------------------ */
/* Caller-facing connection types (ZEL_Open, handle info, listings)     */
/* ------------------------------------------------------------------ */
/**
 * @defgroup zel_connection_types Connection types
 * The medium and protocol ZEL_Open and the listings take as ConnectionType, and that ZEL_GetHandleInfo reports.
 * The texts of ZEL_OpenS and ZEL_ListAllS are these names without the ZEL_ct prefix (any case), or the number.
 * @{
 */
/** Any medium: USB first, then the network over TCP. */
#define ZEL_ctANY 0
/** USB. */
#define ZEL_ctUSB 1
/** Network (Ethernet or WiFi) over TCP. */
#define ZEL_ctTCP 2
/** Network (Ethernet or WiFi) over TCP; the same as ZEL_ctTCP. */
#define ZEL_ctNETWORK_TCP 2
/** Ethernet over TCP. */
#define ZEL_ctETHERNET 3
/** Ethernet over TCP; the same as ZEL_ctETHERNET. */
#define ZEL_ctETHERNET_TCP 3
/** WiFi over TCP. */
#define ZEL_ctWIFI 4
/** WiFi over TCP; the same as ZEL_ctWIFI. */
#define ZEL_ctWIFI_TCP 4
/** Network (Ethernet or WiFi) over UDP. */
#define ZEL_ctNETWORK_UDP 5
/** Ethernet over UDP (port 52362 by default). */
#define ZEL_ctETHERNET_UDP 6
/** WiFi over UDP (port 502). */
#define ZEL_ctWIFI_UDP 7
/** Network (Ethernet or WiFi) over TCP or UDP. */
#define ZEL_ctNETWORK_ANY 8
/** Ethernet over TCP or UDP. */
#define ZEL_ctETHERNET_ANY 9
/** WiFi over TCP or UDP. */
#define ZEL_ctWIFI_ANY 10
/** Any medium: USB first, then the network over UDP. */
#define ZEL_ctANY_UDP 11
/** @} */

/* ------------------------------------------------------------------ */
/* Data types, directions, stream modes                                 */
/* ------------------------------------------------------------------ */
/**
 * @defgroup zel_data_types Data types, directions, stream modes
 * Register data types (the Type and Types arguments), frame directions and stream modes.
 * @{
 */
/** Unsigned 16-bit value (one register). */
#define ZEL_UINT16 0
/** Unsigned 32-bit value (two registers, big-endian). */
#define ZEL_UINT32 1
/** Signed 32-bit value (two registers, big-endian). */
#define ZEL_INT32 2
/** IEEE 754 32-bit floating-point value (two registers, big-endian). */
#define ZEL_FLOAT32 3
/** Unsigned 64-bit value (four registers); not readable through the single-value functions. */
#define ZEL_UINT64 4
/** Text register of at most ZEL_STRING_MAX_SIZE characters. */
#define ZEL_STRING 98
/** Raw bytes (the byte-array functions). */
#define ZEL_BYTE 99

/** Direction of a frame: read from the device. */
#define ZEL_READ 0
/** Direction of a frame: write to the device. */
#define ZEL_WRITE 1

/** Stream mode: the device keeps its samples and the host fetches them with register reads (WiFi). */
#define ZEL_STREAM_MODE_COMMAND_RESPONSE 0
/** Stream mode: the device sends its samples on its own (Ethernet stream connection, USB stream endpoint). */
#define ZEL_STREAM_MODE_AUTO_RESPONSE 1
/** Value of missing or filler samples in stream data. */
#define ZEL_DUMMY_VALUE -9999.0
/** @} */

/* ------------------------------------------------------------------ */
/* Thermocouple types (ZEL_TCVoltsToTemp)                               */
/* ------------------------------------------------------------------ */
/**
 * @defgroup zel_thermocouple_types Thermocouple types
 * The TCType argument of ZEL_TCVoltsToTemp.
 * @{
 */
/** Type B thermocouple. */
#define ZEL_ttB 6001
/** Type E thermocouple. */
#define ZEL_ttE 6002
/** Type J thermocouple. */
#define ZEL_ttJ 6003
/** Type K thermocouple. */
#define ZEL_ttK 6004
/** Type N thermocouple. */
#define ZEL_ttN 6005
/** Type R thermocouple. */
#define ZEL_ttR 6006
/** Type S thermocouple. */
#define ZEL_ttS 6007
/** Type T thermocouple. */
#define ZEL_ttT 6008
/** Type C thermocouple. */
#define ZEL_ttC 6009
/** @} */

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
 * debug log hears of its keys' changes at once.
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
/** ZEL_INTERVAL_CLOCK_TYPE: intervals follow the monotonic clock (default). */
#define ZEL_INTERVAL_CLOCK_TYPE_STEADY 1
/** ZEL_INTERVAL_CLOCK_TYPE: intervals follow the wall clock. */
#define ZEL_INTERVAL_CLOCK_TYPE_SYSTEM 2
/** ZEL_STREAM_RECEIVE_TIMEOUT_MODE: the stream receive time-out follows the scan rate (default). */
#define ZEL_STREAM_RECEIVE_TIMEOUT_MODE_CALCULATED 1
/** ZEL_STREAM_RECEIVE_TIMEOUT_MODE: the stream receive time-out is ZEL_STREAM_RECEIVE_TIMEOUT_MS. */
#define ZEL_STREAM_RECEIVE_TIMEOUT_MODE_MANUAL 2
/** ZEL_STREAM_SCANS_RETURN: ZEL_eStreamRead waits for a whole read (default). */
#define ZEL_STREAM_SCANS_RETURN_ALL 1
/** ZEL_STREAM_SCANS_RETURN: ZEL_eStreamRead returns ZELE_NOT_ENOUGH_SCANS at once when fewer scans are
 *  buffered. */
#define ZEL_STREAM_SCANS_RETURN_ALL_OR_NONE 2
/** ZEL_STREAM_THREADS_PRIORITY_MODE: stream threads get real-time priority where the system permits (default). */
#define ZEL_STREAM_THREADS_PRIORITY_AUTO_ELEVATED 1
/** ZEL_STREAM_PROCESS_PRIORITY_MODE: elevated (default; the process priority is never changed on Linux). */
#define ZEL_STREAM_PROCESS_PRIORITY_ELEVATED 1
/** ZEL_ZERO_LENGTH_ARRAY_MODE: a call whose frames carry no values returns ZELE_INVALID_NUM_VALUES (default). */
#define ZEL_ZERO_LENGTH_ARRAY_ERROR 1
/** ZEL_ZERO_LENGTH_ARRAY_MODE: a call whose frames carry no values returns 0 without device traffic. */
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

/**
 * Reads one value.
 * @param Handle  a handle from ZEL_Open / ZEL_OpenS.
 * @param Address the register's Modbus address.
 * @param Type    ZEL_UINT16, ZEL_UINT32, ZEL_INT32 or ZEL_FLOAT32.
 * @param Value   receives the value.
 * @return 0; 1312 for ZEL_STRING or ZEL_BYTE; 1259 for ZEL_UINT64 or an unknown type; 1224 for a bad handle; a
 *         transport or device error.
 */
ZEL_API int ZEL_eReadAddress(int Handle, int Address, int Type, double* Value);
/**
 * Reads one register by name (resolved through the constants file).
 * @param Handle a handle from ZEL_Open / ZEL_OpenS.
 * @param Name   a register name of the constants file.
 * @param Value  receives the value.
 * @return as ZEL_eReadAddress; the register map's code (1294) for a name that does not resolve.
 */
ZEL_API int ZEL_eReadName(int Handle, const char* Name, double* Value);
/**
 * Writes one value.
 * @param Handle  a handle from ZEL_Open / ZEL_OpenS.
 * @param Address the register's Modbus address.
 * @param Type    ZEL_UINT16, ZEL_UINT32, ZEL_INT32 or ZEL_FLOAT32.
 * @param Value   the value to write, converted to Type.
 * @return as ZEL_eReadAddress.
 */
ZEL_API int ZEL_eWriteAddress(int Handle, int Address, int Type, double Value);
/**
 * Writes one register by name.
 * @param Handle a handle from ZEL_Open / ZEL_OpenS.
 * @param Name   a register name of the constants file.
 * @param Value  the value to write.
 * @return as ZEL_eWriteAddress; 1294 for a name that does not resolve.
 */
ZEL_API int ZEL_eWriteName(int Handle, const char* Name, double Value);
/**
 * Reads one value from each of NumFrames addresses.
 * @param Handle        a handle from ZEL_Open / ZEL_OpenS.
 * @param NumFrames     number of addresses, at least 1.
 * @param Addresses     the NumFrames register addresses.
 * @param Types         the data type of each address.
 * @param Values        receives the NumFrames values.
 * @param FailedAddress receives the address a device error names (untouched otherwise).
 * @return 0; 1255 when NumFrames < 1; 1272 for null pointers; 1224; a transport or device error.
 */
ZEL_API int ZEL_eReadAddresses(int Handle, int NumFrames, const int* Addresses, const int* Types, double* Values,
                               int* FailedAddress);
/**
 * Reads one value from each of NumFrames named registers.
 * @param Handle        a handle from ZEL_Open / ZEL_OpenS.
 * @param NumFrames     number of names, at least 1.
 * @param Names         the NumFrames register names.
 * @param Values        receives the NumFrames values.
 * @param FailedAddress receives the address a device error names (untouched otherwise).
 * @return as ZEL_eReadAddresses; 1294 when a name does not resolve (nothing is sent).
 */
ZEL_API int ZEL_eReadNames(int Handle, int NumFrames, const char** Names, double* Values, int* FailedAddress);
/**
 * Writes one value to each of NumFrames addresses.
 * @param Handle        a handle from ZEL_Open / ZEL_OpenS.
 * @param NumFrames     number of addresses, at least 1.
 * @param Addresses     the NumFrames register addresses.
 * @param Types         the data type of each address.
 * @param Values        the NumFrames values to write.
 * @param FailedAddress receives the address a device error names (untouched otherwise).
 * @return as ZEL_eReadAddresses.
 */
ZEL_API int ZEL_eWriteAddresses(int Handle, int NumFrames, const int* Addresses, const int* Types,
                                const double* Values, int* FailedAddress);
/**
 * Writes one value to each of NumFrames named registers.
 * @param Handle        a handle from ZEL_Open / ZEL_OpenS.
 * @param NumFrames     number of names, at least 1.
 * @param Names         the NumFrames register names.
 * @param Values        the NumFrames values to write.
 * @param FailedAddress receives the address a device error names (untouched otherwise).
 * @return as ZEL_eReadAddresses; 1294 when a name does not resolve (nothing is sent).
 */
ZEL_API int ZEL_eWriteNames(int Handle, int NumFrames, const char** Names, const double* Values,
                            int* FailedAddress);
/**
 * Any mix of reads and writes in one call, ValueCounts[i] consecutive values per frame, sent in as few packets as
 * the device's packet size allows.
 * @param Handle        a handle from ZEL_Open / ZEL_OpenS.
 * @param NumFrames     number of frames, at least 1.
 * @param Addresses     each frame's first register address.
 * @param Types         each frame's data type.
 * @param Directions    each frame's direction, ZEL_READ or ZEL_WRITE.
 * @param ValueCounts   each frame's number of consecutive values.
 * @param Values        all frames' values, frame after frame: written values are taken from it, read values are
 *                      written back in place.
 * @param FailedAddress receives the address a device error names (untouched otherwise).
 * @return 0; 1272 for null pointers (before the handle is checked); 1255 when NumFrames < 1; 1291 for frames of
 *         zero values in error mode (ZEL_ZERO_LENGTH_ARRAY_MODE); 1252 for a bad direction; 1224; a transport or
 *         device error.
 */
ZEL_API int ZEL_eAddresses(int Handle, int NumFrames, const int* Addresses, const int* Types,
                           const int* Directions, const int* ValueCounts, double* Values, int* FailedAddress);
/**
 * As ZEL_eAddresses with register names (each name gives the frame's address and type).
 * @param Handle        a handle from ZEL_Open / ZEL_OpenS.
 * @param NumFrames     number of frames, at least 1.
 * @param Names         each frame's register name.
 * @param Directions    each frame's direction, ZEL_READ or ZEL_WRITE.
 * @param ValueCounts   each frame's number of consecutive values.
 * @param Values        all frames' values, frame after frame (read values written back in place).
 * @param FailedAddress receives the address a device error names (untouched otherwise).
 * @return as ZEL_eAddresses; 1294 when a name does not resolve (nothing is sent).
 */
ZEL_API int ZEL_eNames(int Handle, int NumFrames, const char** Names, const int* Directions,
                       const int* ValueCounts, double* Values, int* FailedAddress);
/**
 * Reads NumValues consecutive values, in chunks that fit the device's packet size; a buffer register is re-read
 * at the same address by every chunk.
 * @param Handle        a handle from ZEL_Open / ZEL_OpenS.
 * @param Address       the first register's address.
 * @param Type          the values' data type.
 * @param NumValues     number of values, at least 1.
 * @param Values        receives the NumValues values.
 * @param FailedAddress receives the address a device error names (untouched otherwise).
 * @return 0, or the code of the first chunk that failed (the chunks before it stay done): 1255, 1272, 1224, a
 *         transport or device error.
 */
ZEL_API int ZEL_eReadAddressArray(int Handle, int Address, int Type, int NumValues, double* Values,
                                  int* FailedAddress);
/**
 * As ZEL_eReadAddressArray for a named register (its address and type).
 * @param Handle        a handle from ZEL_Open / ZEL_OpenS.
 * @param Name          the first register's name.
 * @param NumValues     number of values, at least 1.
 * @param Values        receives the NumValues values.
 * @param FailedAddress receives the address a device error names (untouched otherwise).
 * @return as ZEL_eReadAddressArray; 1294 for a name that does not resolve.
 */
ZEL_API int ZEL_eReadNameArray(int Handle, const char* Name, int NumValues, double* Values, int* FailedAddress);
/**
 * Writes NumValues consecutive values, in chunks that fit the device's packet size.
 * @param Handle        a handle from ZEL_Open / ZEL_OpenS.
 * @param Address       the first register's address.
 * @param Type          the values' data type.
 * @param NumValues     number of values, at least 1.
 * @param Values        the NumValues values.
 * @param FailedAddress receives the address a device error names (untouched otherwise).
 * @return as ZEL_eReadAddressArray.
 */
ZEL_API int ZEL_eWriteAddressArray(int Handle, int Address, int Type, int NumValues, const double* Values,
                                   int* FailedAddress);
/**
 * As ZEL_eWriteAddressArray for a named register.
 * @param Handle        a handle from ZEL_Open / ZEL_OpenS.
 * @param Name          the first register's name.
 * @param NumValues     number of values, at least 1.
 * @param Values        the NumValues values.
 * @param FailedAddress receives the address a device error names (untouched otherwise).
 * @return as ZEL_eWriteAddressArray; 1294 for a name that does not resolve.
 */
ZEL_API int ZEL_eWriteNameArray(int Handle, const char* Name, int NumValues, const double* Values,
                                int* FailedAddress);
/**
 * Reads ByteCount bytes (type ZEL_BYTE) into Bytes.
 * @param Handle        a handle from ZEL_Open / ZEL_OpenS.
 * @param Address       the register's address.
 * @param ByteCount     number of bytes, at least 1.
 * @param Bytes         receives the ByteCount bytes.
 * @param FailedAddress receives the address a device error names (untouched otherwise).
 * @return as ZEL_eReadAddressArray; 1272 for a null Bytes.
 */
ZEL_API int ZEL_eReadAddressByteArray(int Handle, int Address, int ByteCount, char* Bytes, int* FailedAddress);
/**
 * As ZEL_eReadAddressByteArray at a named register's address (its own type is not used).
 * @param Handle        a handle from ZEL_Open / ZEL_OpenS.
 * @param Name          the register's name.
 * @param ByteCount     number of bytes, at least 1.
 * @param Bytes         receives the ByteCount bytes.
 * @param FailedAddress receives the address a device error names (untouched otherwise).
 * @return as ZEL_eReadAddressByteArray; 1294 for a name that does not resolve.
 */
ZEL_API int ZEL_eReadNameByteArray(int Handle, const char* Name, int ByteCount, char* Bytes, int* FailedAddress);
/**
 * Writes ByteCount bytes (type ZEL_BYTE).
 * @param Handle        a handle from ZEL_Open / ZEL_OpenS.
 * @param Address       the register's address.
 * @param ByteCount     number of bytes, at least 1.
 * @param Bytes         the ByteCount bytes.
 * @param FailedAddress receives the address a device error names (untouched otherwise). Required.
 * @return as ZEL_eWriteAddressArray; 1272 for a null Bytes or FailedAddress.
 */
ZEL_API int ZEL_eWriteAddressByteArray(int Handle, int Address, int ByteCount, const char* Bytes,
                                       int* FailedAddress);
/**
 * As ZEL_eWriteAddressByteArray at a named register's address.
 * @param Handle        a handle from ZEL_Open / ZEL_OpenS.
 * @param Name          the register's name.
 * @param ByteCount     number of bytes, at least 1.
 * @param Bytes         the ByteCount bytes.
 * @param FailedAddress receives the address a device error names (untouched otherwise). Required.
 * @return as ZEL_eWriteAddressByteArray; 1294 for a name that does not resolve.
 */
ZEL_API int ZEL_eWriteNameByteArray(int Handle, const char* Name, int ByteCount, const char* Bytes,
                                    int* FailedAddress);
/**
 * Reads a string register.
 * @param Handle  a handle from ZEL_Open / ZEL_OpenS.
 * @param Address the register's address.
 * @param String  receives the text and a terminating zero (50 bytes: ZEL_STRING_MAX_SIZE + 1).
 * @return 0; 1272 for a null String; 1224; a transport or device error.
 */
ZEL_API int ZEL_eReadAddressString(int Handle, int Address, char* String);
/**
 * Reads a string register by name.
 * @param Handle a handle from ZEL_Open / ZEL_OpenS.
 * @param Name   the register's name.
 * @param String receives the text and a terminating zero (50 bytes).
 * @return as ZEL_eReadAddressString; 1294 for a name that does not resolve; 1312 when the register is not a
 *         ZEL_STRING.
 */
ZEL_API int ZEL_eReadNameString(int Handle, const char* Name, char* String);
/**
 * Writes a string register.
 * @param Handle  a handle from ZEL_Open / ZEL_OpenS.
 * @param Address the register's address.
 * @param String  the text, at most ZEL_STRING_MAX_SIZE (49) characters.
 * @return 0; 1269 for a longer text (nothing is sent); 1272 for a null String; 1224; a transport or device
 *         error.
 */
ZEL_API int ZEL_eWriteAddressString(int Handle, int Address, const char* String);
/**
 * Writes a string register by name.
 * @param Handle a handle from ZEL_Open / ZEL_OpenS.
 * @param Name   the register's name.
 * @param String the text, at most 49 characters.
 * @return as ZEL_eWriteAddressString; 1294 for a name that does not resolve; 1312 when the register is not a
 *         ZEL_STRING.
 */
ZEL_API int ZEL_eWriteNameString(int Handle, const char* Name, const char* String);
/**
 * Reads raw bytes from the device's command connection, taking only the connection's lock (it may fall between
 * the packets of another thread's command).
 * @param Handle    a handle from ZEL_Open / ZEL_OpenS.
 * @param Data      receives the bytes.
 * @param ByteCount number of bytes to read.
 * @return 0; 1224; the connection's error (1263 nothing arrived, 1264 fewer bytes).
 */
ZEL_API int ZEL_ReadRaw(int Handle, unsigned char* Data, int ByteCount);
/**
 * Writes raw bytes to the device's command connection, taking only the connection's lock.
 * @param Handle    a handle from ZEL_Open / ZEL_OpenS.
 * @param Data      the bytes.
 * @param ByteCount number of bytes to write.
 * @return 0; 1224; the connection's error (1261 nothing sent, 1262 part sent).
 */
ZEL_API int ZEL_WriteRaw(int Handle, const unsigned char* Data, int ByteCount);
/**
 * Builds a feedback (function 76) command without sending it (transaction id 0, unit id 1).
 * Never writes more than MaxPacketBytes bytes into CommandBytes.
 * @param MaxPacketBytes largest packet to build, at least 12; 0 means 62.
 * @param Addresses      each frame's first register address.
 * @param Types          each frame's data type.
 * @param Directions     each frame's direction, ZEL_READ or ZEL_WRITE.
 * @param ValueCounts    each frame's number of consecutive values.
 * @param Values         the written frames' values, frame after frame.
 * @param NumFrames      in: number of frames; out: the number that fit into the packet.
 * @param CommandBytes   receives the command, at most MaxPacketBytes bytes.
 * @return 0; ZELE_FRAMES_OMITTED (201) when not all frames fit (*NumFrames is lowered); 1271 for MaxPacketBytes
 *         below 12; 1272 for null pointers; 1255 when *NumFrames < 1; 1278 when the first frame alone does not
 *         fit (nothing is written).
 */
ZEL_API int ZEL_AddressesToMBFB(int MaxPacketBytes, const int* Addresses, const int* Types, const int* Directions,
                                const int* ValueCounts, const double* Values, int* NumFrames,
                                unsigned char* CommandBytes);
/**
 * Sends a caller-built feedback command (as ZEL_AddressesToMBFB builds it); only the frames that fit into one
 * packet are sent.
 * @param Handle        a handle from ZEL_Open / ZEL_OpenS.
 * @param UnitID        the Modbus unit id to send.
 * @param PacketBytes   in: the command; out: the response, header included. Must hold the device's packet
 *                      maximum (at most 1040 bytes).
 * @param FailedAddress receives the address a device error names (untouched otherwise). Required.
 * @return 0; 1278 when the command's length field or the reply exceeds that size; 1272 for null pointers; 1253
 *         when byte 7 is not 76; device and transport errors as for ZEL_eAddresses.
 */
ZEL_API int ZEL_MBFBComm(int Handle, unsigned char UnitID, unsigned char* PacketBytes, int* FailedAddress);
/**
 * Decodes a feedback response into the read frames' values.
 * @param ResponseBytes the response, header included.
 * @param Types         each frame's data type, as in the command.
 * @param Directions    each frame's direction, as in the command.
 * @param ValueCounts   each frame's number of values, as in the command.
 * @param NumFrames     number of frames, at least 1.
 * @param Values        receives the read frames' values, in frame order.
 * @return 0; 1253 when byte 7 is not 76; 1272 for null pointers; 1255 when NumFrames < 1.
 */
ZEL_API int ZEL_UpdateValues(const unsigned char* ResponseBytes, const int* Types, const int* Directions,
                             const int* ValueCounts, int NumFrames, double* Values);

/* ================================================================== */
/* Value conversions (no device, no log)                                */
/* ================================================================== */
/* Byte arrays hold big-endian 16-bit registers; StartRegister counts registers,
 * so the first byte used is Bytes[2 * StartRegister]. Nothing is checked. */
/**
 * Reads Count unsigned 16-bit (one register each) values from a register byte array, big-endian.
 * @param Bytes         the register bytes.
 * @param StartRegister register index of the first value (byte 2 x StartRegister of Bytes).
 * @param Count         number of values.
 * @param Values        receives the Count values.
 */
ZEL_API void ZEL_ByteArrayToUINT16(const unsigned char* Bytes, int StartRegister, int Count, uint16_t* Values);
/**
 * Writes Count unsigned 16-bit (one register each) values into a register byte array, big-endian.
 * @param Values        the Count values.
 * @param StartRegister register index of the first value (byte 2 x StartRegister of Bytes).
 * @param Count         number of values.
 * @param Bytes         receives the values' bytes.
 */
ZEL_API void ZEL_UINT16ToByteArray(const uint16_t* Values, int StartRegister, int Count, unsigned char* Bytes);
/**
 * Reads Count unsigned 32-bit (two registers each) values from a register byte array, big-endian.
 * @param Bytes         the register bytes.
 * @param StartRegister register index of the first value (byte 2 x StartRegister of Bytes).
 * @param Count         number of values.
 * @param Values        receives the Count values.
 */
ZEL_API void ZEL_ByteArrayToUINT32(const unsigned char* Bytes, int StartRegister, int Count, uint32_t* Values);
/**
 * Writes Count unsigned 32-bit (two registers each) values into a register byte array, big-endian.
 * @param Values        the Count values.
 * @param StartRegister register index of the first value (byte 2 x StartRegister of Bytes).
 * @param Count         number of values.
 * @param Bytes         receives the values' bytes.
 */
ZEL_API void ZEL_UINT32ToByteArray(const uint32_t* Values, int StartRegister, int Count, unsigned char* Bytes);
/**
 * Reads Count signed 32-bit (two registers each) values from a register byte array, big-endian.
 * @param Bytes         the register bytes.
 * @param StartRegister register index of the first value (byte 2 x StartRegister of Bytes).
 * @param Count         number of values.
 * @param Values        receives the Count values.
 */
ZEL_API void ZEL_ByteArrayToINT32(const unsigned char* Bytes, int StartRegister, int Count, int32_t* Values);
/**
 * Writes Count signed 32-bit (two registers each) values into a register byte array, big-endian.
 * @param Values        the Count values.
 * @param StartRegister register index of the first value (byte 2 x StartRegister of Bytes).
 * @param Count         number of values.
 * @param Bytes         receives the values' bytes.
 */
ZEL_API void ZEL_INT32ToByteArray(const int32_t* Values, int StartRegister, int Count, unsigned char* Bytes);
/**
 * Reads Count IEEE 754 32-bit (two registers each) values from a register byte array, big-endian.
 * @param Bytes         the register bytes.
 * @param StartRegister register index of the first value (byte 2 x StartRegister of Bytes).
 * @param Count         number of values.
 * @param Values        receives the Count values.
 */
ZEL_API void ZEL_ByteArrayToFLOAT32(const unsigned char* Bytes, int StartRegister, int Count, float* Values);
/**
 * Writes Count IEEE 754 32-bit (two registers each) values into a register byte array, big-endian.
 * @param Values        the Count values.
 * @param StartRegister register index of the first value (byte 2 x StartRegister of Bytes).
 * @param Count         number of values.
 * @param Bytes         receives the values' bytes.
 */
ZEL_API void ZEL_FLOAT32ToByteArray(const float* Values, int StartRegister, int Count, unsigned char* Bytes);
/**
 * Writes the dotted-decimal text of an IPv4 address number.
 * @param Number the address in host order, first octet most significant (192.168.1.2 is 0xC0A80102).
 * @param IPText receives the text (16 bytes, zero-filled).
 * @return 0, or 1272 for a null IPText.
 */
ZEL_API int ZEL_NumberToIP(unsigned int Number, char* IPText);
/**
 * Parses an IPv4 text (as inet_aton accepts it) into a number.
 * @param IPText the text.
 * @param Number receives the address in host order, first octet most significant; 0xFFFFFFFF for a text that is
 *               not an address.
 * @return 0; 1272 for null pointers; ZELE_INVALID_IP (1265) for a text that is not an address (255.255.255.255
 *         itself is valid and returns 0).
 */
ZEL_API int ZEL_IPToNumber(const char* IPText, unsigned int* Number);
/**
 * Writes the MAC address text "XX:XX:XX:XX:XX:XX" (upper-case) of the low 48 bits of Number.
 * @param Number  the address, first octet most significant.
 * @param MACText receives the text (18 bytes).
 * @return 0, or 1272 for a null MACText.
 */
ZEL_API int ZEL_NumberToMAC(unsigned long long Number, char* MACText);
/**
 * Parses a MAC address text: exactly six groups of one or two hexadecimal digits joined by colons, nothing
 * before or after (no blanks, signs or 0x prefixes).
 * @param MACText the text.
 * @param Number  receives the address in the low 48 bits, first octet most significant (untouched on failure).
 * @return 0; 1272 for null pointers; 1255 for any other text.
 */
ZEL_API int ZEL_MACToNumber(const char* MACText, unsigned long long* Number);

/* ================================================================== */
/* Library configuration                                                */
/* ================================================================== */
/**
 * Writes a numeric or boolean setting (@ref zel_config).
 * @param Parameter the key's name (case is ignored).
 * @param Value     the value; integer and boolean keys take it truncated toward zero.
 * @return 0; 1299 for an unknown key or a refused value (the key keeps its value); a key's own code (e.g. 1305,
 *         1255); 1272 for a null Parameter.
 */
ZEL_API int ZEL_WriteLibraryConfigS(const char* Parameter, double Value);
/**
 * Reads a numeric or boolean setting; ZEL_LIBRARY_VERSION gives the library version.
 * @param Parameter the key's name (case is ignored).
 * @param Value     receives the value (a boolean reads 1.0 or 0.0); untouched on failure.
 * @return 0; 1299 for an unknown key or a key whose value is a text; 1272 for null pointers.
 */
ZEL_API int ZEL_ReadLibraryConfigS(const char* Parameter, double* Value);
/**
 * Writes a setting from text: a file-valued key, "default", a symbolic value name, or a number.
 * ZEL_SPECIFIC_IPS_FILE (alias ZEL_SPECIAL_ADDRESSES_FILE) loads that address list at once ("default" or ""
 * names the data directory's zel_specific_ips.config); lines that are not addresses are listed by
 * ZEL_GetSpecificIPsInfo and do not fail the write. ZEL_DEEP_SEARCH_FILE is set only by a startup configuration
 * file.
 * @param Parameter the key's name.
 * @param String    the value as text.
 * @return 0; 1299 for an unknown key, a text that cannot be read or a refused value (also for
 *         ZEL_DEEP_SEARCH_FILE); 1289 when an address-list file cannot be opened (the list is then empty); 1292 /
 *         1293 when ZEL_CONSTANTS_FILE names a missing or invalid file; 1272 for null pointers.
 */
ZEL_API int ZEL_WriteLibraryConfigStringS(const char* Parameter, const char* String);
/**
 * Reads a text setting (file names, status).
 * @param Parameter ZEL_MODBUS_MAP_CONSTANTS_FILE, ZEL_ERROR_CONSTANTS_FILE, ZEL_DEBUG_LOG_FILE,
 *                  ZEL_SPECIFIC_IPS_FILE (ZEL_SPECIAL_ADDRESSES_FILE), ZEL_SPECIAL_ADDRESSES_STATUS or
 *                  ZEL_AUTO_IPS_FILE.
 * @param String    receives the text, at most 255 characters and a zero (256 bytes).
 * @return 0; 1299 for other keys; 1272 for null pointers.
 */
ZEL_API int ZEL_ReadLibraryConfigStringS(const char* Parameter, char* String);
/**
 * Loads a startup configuration file: a JSON object whose array ZEL_CONFIG_VALUES holds one-key objects
 * {"KEY": value}. Entries apply in order and each loaded value is written as ZEL_WriteLibraryConfigS would write
 * it: the key's validator may refuse it (the key keeps its value) and its owner hears of the change (e.g. a new
 * ZEL_DEBUG_LOG_MODE reaches the running log at once).
 * @param FileName the file; "default" (any case) names zel_startup_configs.json in the data directory
 *                 (@ref zel_data_dir).
 * @return 0; 1272 for a null FileName; 1289 when the file cannot be opened; 1290 when it is not valid JSON, has no
 *         ZEL_CONFIG_VALUES, or any entry failed (unknown key, unconvertible or refused value, failing file): the
 *         other entries are still applied and ZEL_ErrorToString(1290) then tells, once, every problem.
 */
ZEL_API int ZEL_LoadConfigurationFile(const char* FileName);

/* ================================================================== */
/* Register names and constants                                         */
/* ================================================================== */
/**
 * Resolves register names to addresses and types.
 * @param NumFrames number of names, at least 1.
 * @param Names     the register names.
 * @param Addresses receives each name's address (-1 for a name not found).
 * @param Types     receives each name's data type (-1 for a name not found).
 * @return 0; 1294 when a name is not found (the text of 1294 then lists the names); 1255 when NumFrames < 1; 1272
 *         for null pointers; 1292 / 1293 when the constants file is missing or not valid.
 */
ZEL_API int ZEL_NamesToAddresses(int NumFrames, const char** Names, int* Addresses, int* Types);
/**
 * Resolves one register name to its address and type.
 * @param Name    the register name.
 * @param Address receives the address (-1 when not found).
 * @param Type    receives the data type (-1 when not found).
 * @return as ZEL_NamesToAddresses.
 */
ZEL_API int ZEL_NameToAddress(const char* Name, int* Address, int* Type);
/**
 * Data type of the register covering an address.
 * @param Address the register address.
 * @param Type    receives the data type.
 * @return 0; 1250 when no register covers the address (its text then names it); 1292 / 1293 for a missing or
 *         invalid constants file.
 */
ZEL_API int ZEL_AddressToType(int Address, int* Type);
/**
 * Data types of several addresses.
 * @param NumAddresses number of addresses, at least 1.
 * @param Addresses    the addresses.
 * @param Types        receives each address's data type (-1 for one no register covers; the others are still
 *                     filled).
 * @return 0; 1250 when an address has no register; 1255 when NumAddresses < 1; 1292 / 1293.
 */
ZEL_API int ZEL_AddressesToTypes(int NumAddresses, const int* Addresses, int* Types);
/**
 * Value of a named constant of a register.
 * @param Scope         a register name, optionally with a device prefix and a colon (e.g. "HERON:..."); case is
 *                      ignored.
 * @param ConstantName  the constant's name.
 * @param ConstantValue receives its value.
 * @return 0; 1294 for a scope not found or ambiguous; 1305 for a constant not found; 1272 for null pointers.
 */
ZEL_API int ZEL_LookupConstantValue(const char* Scope, const char* ConstantName, double* ConstantValue);
/**
 * Name of the constant of a register that has a value.
 * @param Scope         a register name, optionally with a device prefix, exactly as in the constants file.
 * @param ConstantValue the value (matched within 0.01).
 * @param ConstantName  receives the name, at most 255 characters and a zero (256 bytes).
 * @return 0; 1294 for a scope not found or ambiguous; 1305 when no constant has the value; 1272 for null
 *         pointers.
 */
ZEL_API int ZEL_LookupConstantName(const char* Scope, double ConstantValue, char* ConstantName);
/** Reloads the error texts and the register map from the configured constants file; failures are dropped (the
 *  next lookup reports them). */
ZEL_API void ZEL_LoadConstants(void);
/**
 * Loads error texts and registers from a JSON text in the constants file's format.
 * @param JsonString the JSON text.
 * @return 0; 1293 when the text is not valid (the error text tells why); 1272 for a null text.
 */
ZEL_API int ZEL_LoadConstantsFromString(const char* JsonString);
/**
 * Loads the register map and error texts from a file (the same as writing ZEL_CONSTANTS_FILE).
 * @param FileName the constants file.
 * @return 0; 1292 when the file cannot be opened; 1293 when it is not valid.
 */
ZEL_API int ZEL_LoadConstantsFromFile(const char* FileName);

/* ================================================================== */
/* Error text                                                           */
/* ================================================================== */
/**
 * Copies the text of an error code, with its context where there is one (the failing address, the names not
 * found, the process holding a USB device, the reason for default calibration, ...).
 * @param ErrorCode   any code a function returned.
 * @param ErrorString receives the text, at most 255 characters and a zero (256 bytes); a null pointer is logged
 *                    and ignored.
 */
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
/**
 * Opens a device and writes its handle. USB is searched first, then the network. A device already open in this
 * process gives its existing handle. The demo device ("ZEL_DEMO_MODE" or "-2") opens without hardware.
 * @param DeviceType     a ZEL_dt type, ZEL_dtANY or ZEL_dtAVIAN.
 * @param ConnectionType a ZEL_ct connection type; ZEL_ctANY tries USB, then the network.
 * @param Identifier     a serial number, an IPv4 address (optionally ":port"), a device name, "ANY" or null
 *                       (any device), or the demo identifier.
 * @param Handle         receives the handle. Required.
 * @return 0; 1272 for a null Handle; 1222 / 1251 for an invalid type / connection type; 1277 for an identifier
 *         that is not valid; 1296 for a port with ZEL_ctANY; nothing found: 1227 (1314 when the request named no
 *         type, medium or identifier); 1230 for a USB device held by another process, or whose node this user may
 *         not open; 1243 / 1246 / 1249 for a found model the library does not support; another failure of the
 *         device found (1231, 1298, ...).
 */
ZEL_API int ZEL_Open(int DeviceType, int ConnectionType, const char* Identifier, int* Handle);
/**
 * As ZEL_Open with texts for the type and the connection type.
 * @param DeviceType     a type name ("HERON", "ZEL_dtHERON", "ANY", ...) or number. Required.
 * @param ConnectionType a connection type name ("ETHERNET", "USB", "ANY", ...) or number; null or empty means
 *                       "ANY".
 * @param Identifier     as for ZEL_Open.
 * @param Handle         receives the handle. Required.
 * @return as ZEL_Open; 1272 for a null DeviceType or Handle; 1275 / 1276 for texts that name no type /
 *         connection type.
 */
ZEL_API int ZEL_OpenS(const char* DeviceType, const char* ConnectionType, const char* Identifier, int* Handle);
/**
 * Closes a device: its streams stop and a USB device is released for other processes.
 * @param Handle a handle from ZEL_Open / ZEL_OpenS.
 * @return 0, or 1224 for a handle that is not open.
 */
ZEL_API int ZEL_Close(int Handle);
/**
 * Closes every device of this process.
 * @return 0 (also with nothing open).
 */
ZEL_API int ZEL_CloseAll(void);
/**
 * Reports what an open device is and how it is connected; null outputs are skipped.
 * @param Handle         a handle from ZEL_Open / ZEL_OpenS.
 * @param DeviceType     receives the device type (ZEL_dtDEMO for the demo device).
 * @param ConnectionType receives the connection type (ZEL_ctUSB, ZEL_ctETHERNET_TCP, ...).
 * @param SerialNumber   receives the serial number.
 * @param IPAddress      receives the IPv4 address as a host-order number (0 for USB).
 * @param Port           receives the port of the connection (network devices).
 * @param MaxBytesPerMB  receives the largest packet the library sends to the device.
 * @return 0, or 1224 for a handle that is not open.
 */
ZEL_API int ZEL_GetHandleInfo(int Handle, int* DeviceType, int* ConnectionType, int* SerialNumber, int* IPAddress,
                              int* Port, int* MaxBytesPerMB);
/**
 * Frees an info text returned with an info handle.
 * @param InfoHandle the info handle; 0 does nothing.
 * @return 0, or 1313 for an unknown (or already cleaned) info handle.
 */
ZEL_API int ZEL_CleanInfo(int InfoHandle);
/**
 * Opens every matching device, up to 128 (searched as ZEL_ListAll searches).
 * @param DeviceType     a ZEL_dt type, ZEL_dtANY or ZEL_dtAVIAN.
 * @param ConnectionType a ZEL_ct connection type.
 * @param NumOpened      receives the number of devices opened. Required.
 * @param Handles        receives their handles; must hold 128 entries. Required.
 * @param NumErrors      receives the number of devices that failed to open (optional).
 * @param InfoHandle     receives the info handle of a JSON text describing the search (optional, with Info).
 * @param Info           receives that text, valid until ZEL_CleanInfo(*InfoHandle) (optional, with InfoHandle).
 * @return 0; 1272 for a null NumOpened or Handles; 1222 / 1251 for an invalid type / connection type.
 */
ZEL_API int Internal_ZEL_OpenAll(int DeviceType, int ConnectionType, int* NumOpened, int* Handles, int* NumErrors,
                                 int* InfoHandle, const char** Info);
/**
 * Lists the handles open in this process as the JSON text {"handles":[...]}.
 * @param InfoHandle receives the text's info handle.
 * @param Info       receives the text, valid until ZEL_CleanInfo(*InfoHandle).
 * @return 0, or 1272 for null pointers.
 */
ZEL_API int Internal_ZEL_GetHandles(int* InfoHandle, const char** Info);
/**
 * Sets how a device is shared with other processes of the host.
 * @param Handle a handle from ZEL_Open / ZEL_OpenS.
 * @param Mode   1 normal (default: the device is kept); 3 auto-yield (a USB device is handed over when another
 *               process asks for it; this handle's calls then return ZELE_DEVICE_HANDED_OVER until it is back).
 * @return 0; 1255 for another Mode; 1224 for a handle that is not open.
 */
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
/**
 * As ZEL_ListAll with texts for the type and the connection type.
 * @param DeviceType       a type name ("HERON", "ANY", ...) or number.
 * @param ConnectionType   a connection type name ("ETHERNET", ...) or number; null or empty means "ANY".
 * @param NumFound         receives the number of devices listed. Required.
 * @param aDeviceTypes     receives each device's type (128 entries; may be null).
 * @param aConnectionTypes receives each device's medium (128 entries; may be null).
 * @param aSerialNumbers   receives each device's serial number (128 entries; may be null).
 * @param aIPAddresses     receives each device's IPv4 address (128 entries; may be null).
 * @return as ZEL_ListAll; 1275 / 1276 for texts that name no type / connection type.
 */
ZEL_API int ZEL_ListAllS(const char* DeviceType, const char* ConnectionType, int* NumFound, int* aDeviceTypes,
                         int* aConnectionTypes, int* aSerialNumbers, int* aIPAddresses);
/**
 * As ZEL_ListAll (same search, same time, same result codes), for up to MaxNumFound devices, reading from each
 * the NumAddresses register runs aAddresses[k] of aNumRegs[k] registers into aBytes. A device's bytes
 * (2 x the sum of aNumRegs, in order, big-endian as the device sends them) start at index i x that size for
 * output index i. A device whose read fails is left out of the listing.
 * @param DeviceType       a ZEL_dt type, ZEL_dtANY or ZEL_dtAVIAN.
 * @param ConnectionType   a ZEL_ct connection type.
 * @param NumAddresses     number of register runs to read from each device (0 reads none).
 * @param aAddresses       each run's first register address.
 * @param aNumRegs         each run's number of registers, at least 1.
 * @param MaxNumFound      most devices to list.
 * @param NumFound         receives the number of devices listed. Required.
 * @param aDeviceTypes     receives each device's type (MaxNumFound entries).
 * @param aConnectionTypes receives each device's medium (MaxNumFound entries).
 * @param aSerialNumbers   receives each device's serial number (MaxNumFound entries).
 * @param aIPAddresses     receives each device's IPv4 address (MaxNumFound entries).
 * @param aBytes           receives the registers read (MaxNumFound x 2 x sum(aNumRegs) bytes).
 * @return as ZEL_ListAll; also 1255 for a negative MaxNumFound or NumAddresses or a register count below 1,
 *         1272 for null address or count arrays with NumAddresses above 0.
 */
ZEL_API int ZEL_ListAllExtended(int DeviceType, int ConnectionType, int NumAddresses, const int* aAddresses,
                                const int* aNumRegs, int MaxNumFound, int* NumFound, int* aDeviceTypes,
                                int* aConnectionTypes, int* aSerialNumbers, int* aIPAddresses,
                                unsigned char* aBytes);
/**
 * Status of the last load of the specific-IPs list (ZEL_SPECIFIC_IPS_FILE) as compact JSON:
 * {"errorCode", "IPs", "invalidIPs", "filePath", "message"}. Before any load the status is
 * {"errorCode": 0, "message": "No file loaded", ...}.
 * @param InfoHandle receives the text's info handle.
 * @param Info       receives the text, valid until ZEL_CleanInfo(*InfoHandle).
 * @return the status's errorCode: 0, 1289 (file not opened) or 1290 (some lines invalid, the valid ones are
 *         used); 1272 for null pointers.
 */
ZEL_API int ZEL_GetSpecificIPsInfo(int* InfoHandle, const char** Info);
/**
 * The same for the deep-search list (ZEL_DEEP_SEARCH_FILE, lines "a.b.c.low-high").
 * @param InfoHandle receives the text's info handle.
 * @param Info       receives the text, valid until ZEL_CleanInfo(*InfoHandle).
 * @return as ZEL_GetSpecificIPsInfo.
 */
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
 * @param Handle       a handle from ZEL_Open / ZEL_OpenS.
 * @param ScansPerRead scans each ZEL_eStreamRead returns, at least 1.
 * @param NumAddresses number of scan-list entries, at least 1.
 * @param aScanList    the addresses to scan (4800 + i for stream-out i).
 * @param ScanRate     in: the rate asked for (scans per second); out: the rate the device uses.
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
 * @param Handle a handle from ZEL_Open / ZEL_OpenS.
 * @return 0 or the error of telling the device (its "not streaming" answer is not an error).
 */
ZEL_API int ZEL_eStreamStop(int Handle);
/**
 * Streams exactly NumScans scans into aData (scan after scan, one value per stream-in address) and stops.
 * @param Handle       a handle from ZEL_Open / ZEL_OpenS.
 * @param NumAddresses number of scan-list entries.
 * @param aScanList    the addresses to scan.
 * @param ScanRate     in: the rate asked for (scans per second); out: the rate the device uses.
 * @param NumScans     number of scans, at least 1.
 * @param aData        receives NumScans x (stream-in addresses) values.
 * @return 0 or 203 as ZEL_eStreamStart; 1255 for NumScans 0 or a rate below 1 scan per second; 1272; the
 * error of a read or of the stop.
 */
ZEL_API int ZEL_StreamBurst(int Handle, unsigned int NumAddresses, const int* aScanList, double* ScanRate,
                            unsigned int NumScans, double* aData);
/**
 * The size of the stream socket's receive buffer and the bytes waiting in it, without waiting; both 0 for a
 * stream that does not come over its own TCP connection (USB).
 * @param Handle                    a handle from ZEL_Open / ZEL_OpenS.
 * @param ReceiveBufferBytesSize    receives the receive buffer's size in bytes.
 * @param ReceiveBufferBytesBacklog receives the bytes waiting in it.
 * @return 0, 1272, or ZELE_NO_STREAM_RUNNING (1225) without a stream.
 */
ZEL_API int ZEL_GetStreamTCPReceiveBufferStatus(int Handle, unsigned int* ReceiveBufferBytesSize,
                                                unsigned int* ReceiveBufferBytesBacklog);
/**
 * Reads ScansPerRead scans (ScansPerRead x stream-in addresses values) into aData. Scans the device skipped
 * while it recovered from an overflow of its buffer come as rows of -9999.0 (one per skipped scan and one
 * more), so that rows stay one scan period apart.
 * @param Handle            a handle from ZEL_Open / ZEL_OpenS.
 * @param aData             receives ScansPerRead x (stream-in addresses) values, scan after scan.
 * @param DeviceScanBacklog scans waiting in the device with the last packet.
 * @param ZELScanBacklog    scans left in the library's buffer after this read.
 * @return 0; ZELE_NOT_ENOUGH_SCANS (1309) in ZEL_STREAM_SCANS_RETURN_ALL_OR_NONE mode when fewer are buffered;
 * ZELE_TIMEOUT (1306); ZELE_STREAM_STOPPED (1303) after a stop (also for a read that was waiting when
 * another thread stopped, closed or restarted the stream); ZELE_STREAM_BURST_COMPLETE (2944) once a burst's
 * last scans were read; the code that ended a failed stream (a lost or malformed packet, a device error,
 * ZELE_STREAM_BUFFER_FULL (1301), ZELE_NO_RESPONSE (1263) when the data stopped coming); 1225; 1272.
 */
ZEL_API int ZEL_eStreamRead(int Handle, double* aData, int* DeviceScanBacklog, int* ZELScanBacklog);
/**
 * Copies the whole scans buffered, at most MaxNumValues values, without waiting.
 * @param Handle            a handle from ZEL_Open / ZEL_OpenS.
 * @param MaxNumValues      room in aData, in values.
 * @param aData             receives the scans, scan after scan.
 * @param NumValuesReturned receives the number of values copied.
 * @param DeviceScanBacklog scans waiting in the device with the last packet.
 * @param ZELScanBacklog    scans left in the library's buffer after this read.
 * @return as ZEL_eStreamRead; 1255 for a negative MaxNumValues.
 */
ZEL_API int ZEL_eStreamReadNoWait(int Handle, int MaxNumValues, double* aData, int* NumValuesReturned,
                                  int* DeviceScanBacklog, int* ZELScanBacklog);
/**
 * Calls Callback(Arg) on a library thread whenever a read's worth of scans is buffered, and once when the
 * stream fails; the callback may call ZEL_eStreamRead. A null Callback removes it. Once this call (or
 * ZEL_eStreamStop) has returned, the previous callback is not called again.
 * @param Handle   a handle from ZEL_Open / ZEL_OpenS.
 * @param Callback the function, or NULL to remove it.
 * @param Arg      passed to Callback.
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
 * @param Handle         a handle from ZEL_Open / ZEL_OpenS.
 * @param StreamOutIndex the stream-out, 0 to 3.
 * @param TargetAddr     the address of the register the values are written to.
 * @param ScanRate       the scan rate of the stream that will play it (scans per second).
 * @return 0; ZELE_INVALID_STREAM_OUT_INDEX (1232); ZELE_INVALID_VALUE (1255) for a rate that is not in
 * (0, 100000] or settings that leave no room for values (nothing is written then); the register map's code for a
 * target with no register; a device error.
 */
ZEL_API int ZEL_InitializeAperiodicStreamOut(int Handle, int StreamOutIndex, int TargetAddr, double ScanRate);
/**
 * Queues NumValues values for the aperiodic stream-out at StreamOutIndex; *QueueFreeValues receives the room left
 * in the library's queue. Values queued before the stream starts are all played once it does.
 * @param Handle          a handle from ZEL_Open / ZEL_OpenS.
 * @param StreamOutIndex  the stream-out, 0 to 3.
 * @param NumValues       number of values, at least 1.
 * @param aData           the values, in the target's units.
 * @param QueueFreeValues receives the room left in the queue, in values.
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
 * @param Handle         a handle from ZEL_Open / ZEL_OpenS.
 * @param StreamOutIndex the stream-out, 0 to 3.
 * @param TargetAddr     the address of the register the values are written to.
 * @param ScanRate       the scan rate of the stream that will play it (scans per second).
 * @param NumValues      number of values in the waveform, at least 1.
 * @param aData          the waveform, in the target's units.
 * @return 0; 1232; 1272; ZELE_INVALID_VALUE (1255) for NumValues below 1, a bad rate or a value the target's type
 * cannot hold; ZELE_STREAM_OUT_BUFFER_FULL (1258) for a waveform larger than the device buffer; a device error.
 */
ZEL_API int ZEL_PeriodicStreamOut(int Handle, int StreamOutIndex, int TargetAddr, double ScanRate, int NumValues,
                                  const double* aData);

/* ================================================================== */
/* Thermocouples                                                        */
/* ================================================================== */
/**
 * Converts a thermocouple voltage with its cold-junction temperature to the measuring-junction temperature
 * (NIST ITS-90 for types B, E, J, K, N, R, S, T; type C).
 * @param TCType   the thermocouple type, ZEL_ttB to ZEL_ttC (6001 to 6009).
 * @param TCVolts  the thermocouple's voltage in volts.
 * @param CJTempK  the cold-junction temperature in kelvin.
 * @param pTCTempK receives the measuring-junction temperature in kelvin.
 * @return 0; 1255 for a type outside 6001..6009; 1310 / 1311 for a temperature / voltage outside the type's
 *         range; 1272 for a null pTCTempK.
 */
ZEL_API int ZEL_TCVoltsToTemp(int TCType, double TCVolts, double CJTempK, double* pTCTempK);

/* ================================================================== */
/* Timing                                                               */
/* ================================================================== */
/**
 * Monotonic host clock.
 * @return microseconds since an arbitrary epoch (only differences are meaningful).
 */
ZEL_API long long ZEL_GetHostTick(void);
/**
 * The ZEL_GetHostTick value split into its upper and lower 32 bits.
 * @param TickUpper receives the upper 32 bits.
 * @param TickLower receives the lower 32 bits.
 */
ZEL_API void ZEL_GetHostTick32Bit(int* TickUpper, int* TickLower);
/**
 * Starts (or restarts) an interval, beginning now, on the clock ZEL_INTERVAL_CLOCK_TYPE names.
 * @param IntervalHandle any number the caller chooses to name the interval.
 * @param Microseconds   the period in microseconds, 0 or more.
 * @return 0; 1255 for a negative period (an existing interval of that handle is kept).
 */
ZEL_API int ZEL_StartInterval(int IntervalHandle, int Microseconds);
/**
 * Sleeps until the interval's next deadline.
 * @param IntervalHandle the interval, as given to ZEL_StartInterval.
 * @param SkippedIntervals receives how many deadlines had already passed.
 * @return 0, or 1318 for a handle without interval.
 */
ZEL_API int ZEL_WaitForNextInterval(int IntervalHandle, int* SkippedIntervals);
/**
 * Removes an interval.
 * @param IntervalHandle the interval, as given to ZEL_StartInterval.
 * @return 0, or 1318 for a handle without interval.
 */
ZEL_API int ZEL_CleanInterval(int IntervalHandle);

/* ================================================================== */
/* Debug log                                                            */
/* ================================================================== */
/**
 * Adds the application's own line to the debug log (@ref zel_debug_log).
 * @param Level  the entry's level (ZEL_USER, or any other level); entries below ZEL_DEBUG_LOG_LEVEL are dropped.
 * @param String the text.
 * @return the log's status: 0, ZELE_LOG_STREAM_BAD (202) or ZELE_LOG_NOT_OPEN (204, also while the log is off or
 *         before its first write); 1272 for a null String.
 */
ZEL_API int ZEL_Log(int Level, const char* String);
/**
 * Empties the debug log file.
 * @return 0, or the log's status (202, 204) when the file is not open.
 */
ZEL_API int ZEL_ResetLog(void);

#ifdef __cplusplus
}
#endif

#endif /* ZELMARK_DAQ_H */
