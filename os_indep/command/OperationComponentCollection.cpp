/*
 * Runs each operation over the owned components in the order they were added. A component that
 * throws stops the components after it.
 */
#include "os_indep/command/OperationComponentCollection.h"

void OperationComponentCollection::AddComponent(OperationComponent* component) {
  // Wraps the raw pointer so the collection owns it. A null pointer becomes an empty unique_ptr,
  // which the other overload drops.
  AddComponent(std::unique_ptr<OperationComponent>(component));
}

void OperationComponentCollection::AddComponent(std::unique_ptr<OperationComponent> component) {
  if (component) {
    components.push_back(std::move(component));
  }
}

void OperationComponentCollection::Test(Buffer* response) {
  for (auto& component : components) {
    component->Test(response);
  }
}

void OperationComponentCollection::Write(Buffer* command) {
  for (auto& component : components) {
    component->Write(command);
  }
}

void OperationComponentCollection::Read(Buffer* response, Buffer* user) {
  for (auto& component : components) {
    component->Read(response, user);
  }
}
