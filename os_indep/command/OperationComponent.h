#ifndef ZEL_OS_INDEP_COMMAND_OPERATIONCOMPONENT_H
#define ZEL_OS_INDEP_COMMAND_OPERATIONCOMPONENT_H

class Buffer;

// A field (or a group of fields) of a packet: writes itself into a command,
// checks itself in a response and hands its bytes to the caller.
class OperationComponent {
 public:
  virtual ~OperationComponent() = default;

  virtual void Test(Buffer* response) = 0;
  virtual void Write(Buffer* command) = 0;
  virtual void Read(Buffer* response, Buffer* user) = 0;

  virtual void SetContext(int id, Buffer* value) = 0;
  virtual void SetContext(int id, unsigned int value) = 0;
  virtual void SetContext(int id, float value) = 0;
  virtual void SetContext(int id, unsigned short value) = 0;
  virtual void SetContext(int id, unsigned char value) = 0;
};

#endif
