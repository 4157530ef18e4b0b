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
  explicit CuratedConnection(boost::shared_ptr<Connection> connection) : connection(std::move(connection)) {}
  virtual void WriteBytes(const uint8_t* bytes, int count, int timeoutMs) = 0;
  virtual void ReadBytes(uint8_t* bytes, int count, int* numRead, int timeoutMs) = 0;
  // Replies are never reframed: Connection::ReadReply, which returns a reply
  // of another length than count as 1264 instead of throwing it.
  int ReadReply(uint8_t* bytes, int count, int* numRead, int timeoutMs) {
    return connection->ReadReply(bytes, count, numRead, timeoutMs);
  }
  virtual ~CuratedConnection() = default;

  const boost::shared_ptr<Connection>& GetConnection() const { return connection; }

 protected:
  boost::shared_ptr<Connection> connection;
};

#endif
