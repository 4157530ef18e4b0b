#ifndef ZEL_OS_INDEP_COMMAND_OPERATIONTYPES_H
#define ZEL_OS_INDEP_COMMAND_OPERATIONTYPES_H

// Which Modbus operation executes an intent.
enum ZEL_OperationType : int {
  ZEL_OPERATION_FEEDBACK = 0,
  ZEL_OPERATION_CHUNKED_FEEDBACKS = 1,
  ZEL_OPERATION_SINGLE_DIRECTION = 2,
  ZEL_OPERATION_SIMULATED_FEEDBACK = 3,
  ZEL_OPERATION_DEMO = 4,
};

// How transaction ids are handed out: mode 0 always gives 0 (commands built
// for the caller to send), mode 1 the process-wide counter, mode 2 the
// counter for the extended error retrieval.
enum ZEL_TransactionIDMode : int {
  ZEL_TRANSACTION_ID_ZERO = 0,
  ZEL_TRANSACTION_ID_COUNTER = 1,
  ZEL_TRANSACTION_ID_ERROR_RETRIEVAL = 2,
};

constexpr int ZEL_FEEDBACK_FUNCTION = 76;
constexpr int ZEL_READ_HOLDING_FUNCTION = 3;
constexpr int ZEL_WRITE_MULTIPLE_FUNCTION = 16;
constexpr int ZEL_MODBUS_HEADER_BYTES = 8;
constexpr int ZEL_DEFAULT_MAX_PACKET_BYTES = 62;

#endif
