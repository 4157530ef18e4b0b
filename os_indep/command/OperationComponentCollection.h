/*
 * A composite component that holds its children by unique_ptr, so destroying the collection
 * destroys them. Test, Write and Read run over the children in insertion order, each child working
 * on the same buffer cursor. Every SetContext overload is passed unchanged to every child,
 * whatever the id.
 */
#ifndef ZEL_OS_INDEP_COMMAND_OPERATIONCOMPONENTCOLLECTION_H
#define ZEL_OS_INDEP_COMMAND_OPERATIONCOMPONENTCOLLECTION_H

#include <memory>
#include <vector>

#include "os_indep/command/OperationComponent.h"

// An ordered group of owned components; every operation runs over the
// children in order.
class OperationComponentCollection : public OperationComponent {
 public:
  // Takes ownership of component (null is ignored).
  void AddComponent(OperationComponent* component);
  void AddComponent(std::unique_ptr<OperationComponent> component);
  size_t GetNumComponents() const { return components.size(); }

  void Test(Buffer* response) override;
  void Write(Buffer* command) override;
  void Read(Buffer* response, Buffer* user) override;

  void SetContext(int id, Buffer* value) override { Broadcast(id, value); }
  void SetContext(int id, unsigned int value) override { Broadcast(id, value); }
  void SetContext(int id, float value) override { Broadcast(id, value); }
  void SetContext(int id, unsigned short value) override { Broadcast(id, value); }
  void SetContext(int id, unsigned char value) override { Broadcast(id, value); }

 private:
  // T is fixed by the SetContext overload that called it, so each child receives that same
  // overload.
  template <class T>
  void Broadcast(int id, T value) {
    for (auto& component : components) {
      component->SetContext(id, value);
    }
  }

  // The order of insertion is the order in which every operation visits the children.
  std::vector<std::unique_ptr<OperationComponent>> components;
};

#endif
