#ifndef ZEL_OS_INDEP_COMMAND_TRANSACTIONIDGENERATOR_H
#define ZEL_OS_INDEP_COMMAND_TRANSACTIONIDGENERATOR_H

// Hands out Modbus transaction ids from the process-wide counter (mode 0:
// always 0).
class TransactionIDGenerator {
 public:
  explicit TransactionIDGenerator(int mode) : mode(mode) {}
  int Next();
  int GetMode() const { return mode; }

 private:
  int mode;
};

#endif
