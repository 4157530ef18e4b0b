#include "os_indep/config/RegisterMapSnapshot.h"

RegisterMapSnapshot::RegisterMapSnapshot(int loadStatus, std::vector<std::shared_ptr<ModbusRegister>> registers)
    : loadStatus(loadStatus), registers(std::move(registers)) {
  if (this->registers.empty()) {
    return;
  }
  coveringIndex.assign(kIndexedAddresses, 0);
  // Last to first, so that where registers overlap the first one wins.
  for (size_t i = this->registers.size(); i-- > 0;) {
    const ModbusRegister& entry = *this->registers[i];
    int perElement = entry.GetNumRegsPerElement();
    uint64_t step = perElement > 0 ? static_cast<uint64_t>(perElement) : 0;
    // The covered addresses are the start and, for a ranged register, every
    // element's start after it.
    for (uint64_t address = entry.GetAddress(); address < kIndexedAddresses; address += step) {
      if (!entry.Covers(static_cast<uint32_t>(address))) {
        break;
      }
      coveringIndex[address] = static_cast<int32_t>(i + 1);
      if (step == 0) {
        break;
      }
    }
  }
}

const ModbusRegister* RegisterMapSnapshot::FindCoveringRegister(int address) const {
  if (address < 0) {
    return nullptr;
  }
  if (static_cast<uint32_t>(address) < kIndexedAddresses) {
    if (coveringIndex.empty()) {
      return nullptr;
    }
    int32_t index = coveringIndex[static_cast<size_t>(address)];
    return index == 0 ? nullptr : registers[static_cast<size_t>(index - 1)].get();
  }
  for (const auto& entry : registers) {
    if (entry->Covers(static_cast<uint32_t>(address))) {
      return entry.get();
    }
  }
  return nullptr;
}
