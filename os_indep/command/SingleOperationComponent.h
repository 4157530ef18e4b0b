/*
 * Forwards each phase of one field (writing the command, testing and reading the response) to its
 * own strategy, always passing the fixed size. A context value set on the component reaches all
 * three strategies, so each can pick up what it needs by id.
 */
#ifndef ZEL_OS_INDEP_COMMAND_SINGLEOPERATIONCOMPONENT_H
#define ZEL_OS_INDEP_COMMAND_SINGLEOPERATIONCOMPONENT_H

#include <memory>

#include "os_indep/command/OperationComponent.h"
#include "os_indep/command/ReadStrategy.h"
#include "os_indep/command/TestStrategy.h"
#include "os_indep/command/WriteStrategy.h"

// One field of size bytes with its three strategies.
class SingleOperationComponent : public OperationComponent {
 public:
  // Owns the strategies (also when it throws). A missing strategy or a
  // negative size throws 1273.
  SingleOperationComponent(int size, WriteStrategy* writeStrategy, TestStrategy* testStrategy,
                           ReadStrategy* readStrategy);

  int GetSize() const { return size; }

  void Test(Buffer* response) override { testStrategy->Test(response, size); }
  void Write(Buffer* command) override { writeStrategy->Write(command, size); }
  void Read(Buffer* response, Buffer* user) override { readStrategy->Read(response, user, size); }

  void SetContext(int id, Buffer* value) override { Broadcast(id, value); }
  void SetContext(int id, unsigned int value) override { Broadcast(id, value); }
  void SetContext(int id, float value) override { Broadcast(id, value); }
  void SetContext(int id, unsigned short value) override { Broadcast(id, value); }
  void SetContext(int id, unsigned char value) override { Broadcast(id, value); }

 private:
  // Hands the value to all three strategies in write, test, read order; which of them react
  // depends on their own context ids.
  template <class T>
  void Broadcast(int id, T value) {
    writeStrategy->SetContext(id, value);
    testStrategy->SetContext(id, value);
    readStrategy->SetContext(id, value);
  }

  // Checked non-negative at construction; zero is allowed.
  int size;
  std::unique_ptr<WriteStrategy> writeStrategy;
  std::unique_ptr<TestStrategy> testStrategy;
  std::unique_ptr<ReadStrategy> readStrategy;
};

#endif
