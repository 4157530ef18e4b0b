#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "zelsim/SimModel.h"
#include "zelsim/SimUsbBus.h"

namespace zelsim {

// GoogleTest fixture: simulated devices on an emulated USB bus (see SimUsbBus), made fresh for
// each test. The test program must run with the umockdev preload library (CTest sets it).
class UsbSimFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SimUsbBus::PreloadActive())
        << "run with LD_PRELOAD=" << SimUsbBus::PreloadLibrary() << " (CTest sets it)";
    bus_ = std::make_unique<SimUsbBus>();
  }
  void TearDown() override { bus_.reset(); }

  // count devices of one model with consecutive serial numbers from the model's default.
  void PlugDevices(int count, const std::string& model = "heron") {
    const uint32_t firstSerial = SimModel::ByName(model).defaultSerial;
    for (int i = 0; i < count; ++i) {
      SimDeviceConfig config;
      config.model = model;
      config.serial = firstSerial + static_cast<uint32_t>(i);
      bus_->Plug(config);
    }
  }
  SimUsbBus& Bus() { return *bus_; }
  SimDevice& Dev(std::size_t i) { return bus_->Device(i); }

  std::unique_ptr<SimUsbBus> bus_;
};

}  // namespace zelsim
