#include "os_indep/config/RegisterMapSnapshot.h"

#include <cstring>

RegisterMapSnapshot::RegisterMapSnapshot(int loadStatus, std::vector<std::shared_ptr<ModbusRegister>> registers)
    : loadStatus(loadStatus), registers(std::move(registers)) {
  // Short chains: a lookup is one hash and, usually, one comparison.
  names.max_load_factor(0.5f);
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

void RegisterMapSnapshot::AddName(const std::string& key, Resolved resolved) {
  nameStore.push_back(key);
  names.emplace(std::string_view(nameStore.back()), resolved);
}

bool RegisterMapSnapshot::MakeKey(const char* name, char* buffer, size_t bufferSize, std::string_view* key) {
  size_t length = strlen(name);
  if (length >= bufferSize) {
    return false;
  }
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    buffer[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
  }
  auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  auto isQuote = [](char c) { return c == '\'' || c == '"' || c == '\n'; };
  size_t begin = 0;
  size_t end = length;
  while (begin < end && isSpace(buffer[begin])) {
    ++begin;
  }
  while (end > begin && isSpace(buffer[end - 1])) {
    --end;
  }
  while (begin < end && isQuote(buffer[begin])) {
    ++begin;
  }
  while (end > begin && isQuote(buffer[end - 1])) {
    --end;
  }
  *key = std::string_view(buffer + begin, end - begin);
  return true;
}

const RegisterMapSnapshot::Resolved* RegisterMapSnapshot::FindName(std::string_view key) const {
  auto found = names.find(key);
  return found == names.end() ? nullptr : &found->second;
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
