#ifndef ZEL_API_DECORATEDAPI_H
#define ZEL_API_DECORATEDAPI_H

#include <boost/shared_ptr.hpp>
#include <cstdint>

class UserIntent;
class ZELDev;

// Internal register-access entries used by the library's own code (opening,
// calibration, streaming) and by the exported register functions. Not
// exported. Each returns 0 or an error code and throws nothing.

// The central operation: builds the intent's frames from the arguments (the
// caller's arrays are never changed), runs it and writes read values back
// into Values. The intent must already target a device or connection.
int eAddresses(UserIntent* intent, int NumFrames, const int* Addresses, const int* Types, const int* Directions,
               const int* ValueCounts, double* Values, int* FailedAddress);
int eAddresses(const boost::shared_ptr<ZELDev>& device, int NumFrames, const int* Addresses, const int* Types,
               const int* Directions, const int* ValueCounts, double* Values, int* FailedAddress);

// NumValues values of a numeric type through one single-frame feedback.
int ZEL_ReadValues(int Handle, int Address, int Type, int NumValues, double* Values);
int ZEL_ReadValues(const boost::shared_ptr<ZELDev>& device, int Address, int Type, int NumValues, double* Values);
int ZEL_WriteValues(int Handle, int Address, int Type, int NumValues, const double* Values);
int ZEL_WriteValues(const boost::shared_ptr<ZELDev>& device, int Address, int Type, int NumValues,
                    const double* Values);
int ZEL_eReadAddress(const boost::shared_ptr<ZELDev>& device, int Address, int Type, double* Value);
int ZEL_eWriteAddress(const boost::shared_ptr<ZELDev>& device, int Address, int Type, double Value);

// Typed reads and writes of Count consecutive values; each value travels
// big-endian.
int ZEL_ReadUINT16(const boost::shared_ptr<ZELDev>& device, int Address, int Count, uint16_t* Values);
int ZEL_ReadUINT16(int Handle, int Address, int Count, uint16_t* Values);
int ZEL_WriteUINT16(const boost::shared_ptr<ZELDev>& device, int Address, int Count, const uint16_t* Values);
int ZEL_WriteUINT16(int Handle, int Address, int Count, const uint16_t* Values);
int ZEL_ReadUINT32(const boost::shared_ptr<ZELDev>& device, int Address, int Count, uint32_t* Values);
int ZEL_ReadUINT32(int Handle, int Address, int Count, uint32_t* Values);
int ZEL_WriteUINT32(const boost::shared_ptr<ZELDev>& device, int Address, int Count, const uint32_t* Values);
int ZEL_WriteUINT32(int Handle, int Address, int Count, const uint32_t* Values);
int ZEL_ReadINT32(const boost::shared_ptr<ZELDev>& device, int Address, int Count, int32_t* Values);
int ZEL_ReadINT32(int Handle, int Address, int Count, int32_t* Values);
int ZEL_WriteINT32(const boost::shared_ptr<ZELDev>& device, int Address, int Count, const int32_t* Values);
int ZEL_WriteINT32(int Handle, int Address, int Count, const int32_t* Values);
int ZEL_ReadFLOAT32(const boost::shared_ptr<ZELDev>& device, int Address, int Count, float* Values);
int ZEL_ReadFLOAT32(int Handle, int Address, int Count, float* Values);
int ZEL_WriteFLOAT32(const boost::shared_ptr<ZELDev>& device, int Address, int Count, const float* Values);
int ZEL_WriteFLOAT32(int Handle, int Address, int Count, const float* Values);

// ZEL_EndianMode: 1 passes the bytes as they are; otherwise on a
// little-endian host the 2 x NumRegisters bytes are reversed as a whole
// before a write and after a read.
enum ZEL_EndianMode : int { ZEL_ENDIAN_REVERSE_ON_LITTLE = 0, ZEL_ENDIAN_AS_IS = 1 };
int ZEL_SingleOperationWithEndianness(const boost::shared_ptr<ZELDev>& device, int Direction, int Address,
                                      int NumRegisters, int Mode, unsigned char* Bytes);
int ZEL_SingleOperationWithEndianness(int Handle, int Direction, int Address, int NumRegisters, int Mode,
                                      unsigned char* Bytes);

// One frame of NumRegisters registers at Address; a read copies the
// 2 x NumRegisters response bytes into Bytes. The intent form uses the
// intent's target and settings (default constraints unless it has some).
int ZEL_SingleFeedback(UserIntent* intent, int Direction, int Address, int NumRegisters, unsigned char* Bytes);
int ZEL_SingleFeedback(const boost::shared_ptr<ZELDev>& device, int Direction, int Address, int NumRegisters,
                       unsigned char* Bytes);
int ZEL_SingleFeedback(int Handle, int Direction, int Address, int NumRegisters, unsigned char* Bytes);

// Builds (does not send) a feedback command of frames without data (write
// frames carry zeros): 0, or 201 when fewer frames fit than asked
// (*NumFrames is not changed; *NumFramesBuilt tells, when given).
int FeedbackBytes(int NumFrames, const int* Addresses, const int* Directions, const int* RegisterCounts,
                  int MaxBytes, unsigned char* out, int* NumFramesBuilt = nullptr);

// Reads the frames' registers and copies all response data bytes to out.
int ZEL_FrameBasedReadBytes(UserIntent* intent, int NumFrames, const int* Addresses, const int* RegisterCounts,
                            unsigned char* out);
int ZEL_FrameBasedReadBytes(const boost::shared_ptr<ZELDev>& device, int NumFrames, const int* Addresses,
                            const int* RegisterCounts, unsigned char* out);

// Prepares (when needed) and executes a built intent; 1297 without a target.
int ZEL_ExecuteUserIntent(UserIntent* intent, int* FailedAddress);

#endif
