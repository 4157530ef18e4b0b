// Exported functions of register names, addresses and constants.
#include <new>
#include <string>

#include "api/ApiArguments.h"
#include "api/ApiFrame.h"
#include "include/ZelmarkDaq.h"
#include "os_indep/config/ErrorInterpreter.h"
#include "os_indep/config/ModbusInterpreter.h"
#include "os_indep/log/Logger.h"

namespace {

// Asks for the register-map interpreter on each call, loading it if needed; ZEL_AddressesToTypes
// keeps one reference for its whole loop.
boost::shared_ptr<ModbusInterpreter> Map() {
  return ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, ModbusInterpreter::ANY_MODBUS_FILE);
}

}  // namespace

extern "C" {

// Names is checked before the count, then Addresses and Types, then every name, so a null entry
// anywhere fails before any lookup.
ZEL_API int ZEL_NamesToAddresses(int NumFrames, const char** Names, int* Addresses, int* Types) {
  ZEL_EXPOSED_FRAME({
    if (!Names) {
      return ZELE_NULL_POINTER;
    }
    zel::api::ThrowIfCountBelowOne(NumFrames, "NumFrames");
    if (!Addresses || !Types) {
      return ZELE_NULL_POINTER;
    }
    for (int i = 0; i < NumFrames; ++i) {
      if (!Names[i]) {
        return ZELE_NULL_POINTER;
      }
    }
    // A loaded map answers without a reference to it; the map itself is
    // asked (and loads, waits or reports) only when that fails.
    if (!ModbusInterpreter::ResolvePublishedNames(NumFrames, Names, Addresses, Types)) {
      Map()->NamesToAddressesAndTypes(NumFrames, Names, Addresses, Types);
    }
    return 0;
  });
}

// A miss, a null argument or a started teardown falls through to ZEL_NamesToAddresses, whose frame
// returns the matching error code.
ZEL_API int ZEL_NameToAddress(const char* Name, int* Address, int* Type) {
  // The published lookup neither throws nor touches what teardown frees, so
  // it needs only the frame's teardown check, not the frame itself.
  if (Name != nullptr && Address != nullptr && Type != nullptr && !zel::api::TeardownBegan() &&
      ModbusInterpreter::ResolvePublishedNames(1, &Name, Address, Type)) {
    return 0;
  }
  return ZEL_NamesToAddresses(1, &Name, Address, Type);
}

ZEL_API int ZEL_AddressToType(int Address, int* Type) {
  ZEL_EXPOSED_FRAME({
    if (!Type) {
      return ZELE_NULL_POINTER;
    }
    *Type = Map()->AddressToType(Address);
    return 0;
  });
}

// A failing address does not stop the loop: its entry gets ZEL_INVALID_NAME_TYPE and the loop goes
// on. With three addresses where only the second fails, Types[0] and Types[2] are filled and that
// failure's code is returned. When several fail, the last code wins. Only int codes are caught
// here.
ZEL_API int ZEL_AddressesToTypes(int NumAddresses, const int* Addresses, int* Types) {
  ZEL_EXPOSED_FRAME({
    zel::api::ThrowIfCountBelowOne(NumAddresses, "NumAddresses");
    if (!Addresses || !Types) {
      return ZELE_NULL_POINTER;
    }
    boost::shared_ptr<ModbusInterpreter> map = Map();
    int result = 0;
    for (int i = 0; i < NumAddresses; ++i) {
      try {
        Types[i] = map->AddressToType(Addresses[i]);
      } catch (int code) {
        Types[i] = ModbusInterpreter::ZEL_INVALID_NAME_TYPE;
        result = code;
      }
    }
    return result;
  });
}

ZEL_API int ZEL_LookupConstantValue(const char* Scope, const char* ConstantName, double* ConstantValue) {
  ZEL_EXPOSED_FRAME({
    if (!Scope || !ConstantName || !ConstantValue) {
      return ZELE_NULL_POINTER;
    }
    Map()->GetConstantValue(Scope, ConstantName, ConstantValue);
    return 0;
  });
}

ZEL_API int ZEL_LookupConstantName(const char* Scope, double ConstantValue, char* ConstantName) {
  ZEL_EXPOSED_FRAME({
    if (!Scope || !ConstantName) {
      return ZELE_NULL_POINTER;
    }
    Map()->GetConstantName(Scope, ConstantValue, ConstantName);
    return 0;
  });
}

ZEL_API void ZEL_LoadConstants(void) {
  // Returns nothing: every failure is dropped.
  ::zel::api::Framed(::zel::api::kExposedSource, __LINE__, [&]() -> int {
    // Error-text loading failures that throw ints are dropped so that the register map still
    // loads; anything the register map throws is turned into a code by the frame and then
    // discarded.
    try {
      ErrorInterpreter::GetInterpreter(Interpreter::LOAD_NOW, ErrorInterpreter::ANY_ERROR_FILE);
    } catch (int) {
    }
    ModbusInterpreter::GetInterpreter(Interpreter::LOAD_NOW, ModbusInterpreter::ANY_MODBUS_FILE);
    return 0;
  });
}

// Error texts are loaded first and their failure code is kept, while out-of-memory is rethrown for
// the frame. The register map loads either way; if it throws, its code replaces the kept one, and
// otherwise the error-text result (0 on success) is returned.
ZEL_API int ZEL_LoadConstantsFromString(const char* JsonString) {
  ZEL_EXPOSED_FRAME({
    if (!JsonString) {
      return ZELE_NULL_POINTER;
    }
    int errorTextsResult = 0;
    try {
      ErrorInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, ErrorInterpreter::ANY_ERROR_FILE)
          ->LoadStringIfHasErrorConstants(JsonString);
    } catch (int code) {
      errorTextsResult = code;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      // The register map below reports what is wrong with the text.
      errorTextsResult = ZELE_INVALID_CONSTANTS_FILE;
    }
    boost::shared_ptr<ModbusInterpreter> map =
        ModbusInterpreter::GetInterpreter(Interpreter::LOAD_IF_NEEDED, ModbusInterpreter::ANY_MODBUS_FILE);
    map->LoadStringIfHasModbusConstants(JsonString);
    return errorTextsResult;
  });
}

// Loading from a file goes through the configuration string ZEL_CONSTANTS_FILE;
// LibraryConfigurations decides what writing it triggers.
ZEL_API int ZEL_LoadConstantsFromFile(const char* FileName) {
  return ZEL_WriteLibraryConfigStringS(ZEL_CONSTANTS_FILE, FileName);
}

}  // extern "C"
