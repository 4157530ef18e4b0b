#ifndef ZEL_TESTS_MEDIA_MEDIUMUNDERTEST_H
#define ZEL_TESTS_MEDIA_MEDIUMUNDERTEST_H

#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>

#include "os_indep/transport/Connection.h"
#include "zelsim/SimServer.h"

// One medium the command-path suite runs over. An implementation turns a
// running simulated device into a fresh Connection to it, as the opening
// code will once discovery lands; the suite then loads its attributes,
// registers it and uses only the exported functions.
class MediumUnderTest {
 public:
  virtual ~MediumUnderTest() = default;
  virtual std::string Name() const = 0;
  // A new connection to device, owned by userHandle. Throws the error code
  // when the device cannot be reached.
  virtual boost::shared_ptr<Connection> Connect(zelsim::SimServer& device, int userHandle) = 0;
  // Whether the suite can count this medium's sockets: an emulated medium's
  // own sockets come and go on threads of their own.
  virtual bool CountsSockets() const { return true; }
};

enum class Medium { kTcp, kUdp, kUsb };

std::unique_ptr<MediumUnderTest> MakeMedium(Medium medium);
// The USB medium (UsbMedium.cpp): the emulated USB bus of the simulator.
std::unique_ptr<MediumUnderTest> MakeUsbMedium();

#endif
