#ifndef ZEL_POSIX_TCPCONNECTOR_H
#define ZEL_POSIX_TCPCONNECTOR_H

#include <string>

// TCP client sockets with a connect bounded in time, for the command and
// stream connections of network devices. No state of its own.
class TCPConnector {
 public:
  // A connected socket in blocking mode, or a thrown code: 1233 when the
  // address cannot be resolved, a socket call fails or the device refuses;
  // 1231 when the connect did not complete within timeoutMs. A non-zero
  // receiveBufferBytes sets the socket's receive buffer before connecting.
  static int OpenTCPConnection(const std::string& host, int port, int timeoutMs, int receiveBufferBytes);

  // Starts a non-blocking connect. True when it connected at once (the socket
  // is then blocking again), false while it is in progress; either way the
  // socket is stored in *socket. Failures close the socket and throw 1233.
  static bool StartConnectionWithConnect(const std::string& host, int port, int timeoutMs, int* socket,
                                         int receiveBufferBytes);

  // Waits for a connect in progress: 0 when it completed (the socket is then
  // blocking), 1231 when the wait failed or timed out, 1233 when the connect
  // itself failed. Returned, not thrown; the caller closes the socket.
  static int ListenWithSelect(int socket, int timeoutMs);

  static void CloseTCPConnection(int socket);

  // The local port in host order; 0 when it cannot be read.
  static int GetHostSocketPort(int socket);
};

#endif
