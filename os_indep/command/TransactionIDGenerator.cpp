#include "os_indep/command/TransactionIDGenerator.h"

#include "os_indep/config/LibraryConfigurations.h"

int TransactionIDGenerator::Next() {
  // The counter is seeded when the store is created.
  LibraryConfigurations::EnsureCreated();
  return LibraryConfigurations::GenerateTransactionID(mode);
}
