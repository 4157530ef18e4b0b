/*
 * Binds a field size to its write, test and read strategies, rejecting a negative size or any null
 * strategy.
 */
#include "os_indep/command/SingleOperationComponent.h"

#include "include/ZelmarkDaq.h"

SingleOperationComponent::SingleOperationComponent(int fieldSize, WriteStrategy* write, TestStrategy* test,
                                                   ReadStrategy* read)
    : size(fieldSize), writeStrategy(write), testStrategy(test), readStrategy(read) {
  // The members already own the strategies here, so the ones passed in are freed when this throws.
  if (!writeStrategy || !testStrategy || !readStrategy || fieldSize < 0) {
    throw static_cast<int>(ZELE_NO_DEVICE_FOR_INTENT);
  }
}
