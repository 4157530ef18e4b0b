#ifndef ZEL_OS_INDEP_TRANSPORT_CURATEDCONNECTION_H
#define ZEL_OS_INDEP_TRANSPORT_CURATEDCONNECTION_H

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <utility>

#include "os_indep/transport/Connection.h"

// A connection seen through the framing its medium and device type need. The
// command pipeline writes through one of these, never to the Connection
// directly. Not a Connection itself: it only frames packets.
class CuratedConnection {
 public:
  explicit CuratedConnection(boost::shared_ptr<Connection> owned)
      : owner(std::move(owned)), connection(owner.get()) {}
  // The command pipeline frames the connection its intent already holds for
  // the whole exchange: borrowing it spares two reference count steps a
  // command.
  explicit CuratedConnection(Connection& borrowed) : connection(&borrowed) {}
  virtual void WriteBytes(const uint8_t* bytes, int count, int timeoutMs) = 0;
  virtual void ReadBytes(uint8_t* bytes, int count, int* numRead, int timeoutMs) = 0;
  // Replies are never reframed: Connection::ReadReply, which returns a reply
  // of another length than count as 1264 instead of throwing it.
  int ReadReply(uint8_t* bytes, int count, int* numRead, int timeoutMs) {
    return connection->ReadReply(bytes, count, numRead, timeoutMs);
  }
  virtual ~CuratedConnection() = default;

  Connection* GetConnection() const { return connection; }

 protected:
  boost::shared_ptr<Connection> owner;
  Connection* connection;
};

#endif
