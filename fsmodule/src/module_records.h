#pragma once
// The module's records of the simulator's module interface, the same in
// both builds (module_records.cpp): `Linkage` with the init and deinit
// functions and the function table of seven forwarders, `ImportTable`,
// which the simulator fills, and the callback record. Each build's edge
// defines the init and deinit functions and FSModuleCallback.
#include <cstddef>

#include "fsmodule/module_interface.h"

namespace fsmodule::records {

// The edge's init and deinit, which Linkage names.
void FSMODULE_CALL ModuleInit();
void FSMODULE_CALL ModuleDeinit();

// The simulator's function at word `index` of the table it put into
// ImportTable; 0 when there is none.
Word SimulatorEntry(std::size_t index);

// The block the callback hands the simulator (the callback record's fourth word).
Word* CallbackBlock();

} // namespace fsmodule::records

extern "C" {
extern FSMODULE_DATA fsmodule::Word Linkage[fsmodule::kLinkageWords];
extern FSMODULE_DATA fsmodule::Word ImportTable[fsmodule::kImportTableWords];
}
