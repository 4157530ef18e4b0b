#include "os_indep/command/TransactionIDGenerator.h"

#include "os_indep/config/LibraryConfigurations.h"

int TransactionIDGenerator::Next() {
  return LibraryConfigurations::GetInstance()->GenerateTransactionID(mode);
}
