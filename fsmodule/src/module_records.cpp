#include "module_records.h"

#include <atomic>
#include <cstdint>

using fsmodule::Word;

namespace {

// The context record: its first word goes with every forwarded call.
Word gContext[2] = {0, 0};
// The block the callback hands the simulator.
Word gCallbackBlock[16] = {};

template <std::size_t N>
Word FSMODULE_CALL Forward1(Word argument)
{
    const Word fn = fsmodule::records::SimulatorEntry(fsmodule::kSimForward[N]);
    return fn != 0 ? reinterpret_cast<fsmodule::SimForward1>(fn)(argument, gContext[0]) : 0;
}

template <std::size_t N>
Word FSMODULE_CALL Forward2(Word first, Word second)
{
    const Word fn = fsmodule::records::SimulatorEntry(fsmodule::kSimForward[N]);
    return fn != 0 ? reinterpret_cast<fsmodule::SimForward2>(fn)(first, second, gContext[0]) : 0;
}

template <typename Fn>
Word FnWord(Fn fn)
{
    return reinterpret_cast<Word>(fn);
}

const char kViewControlName[] = "ViewControl";

Word gFunctionTable[fsmodule::kFunctionTableWords] = {
    0x320,
    reinterpret_cast<Word>(kViewControlName),
    reinterpret_cast<Word>(gContext),
    FnWord(&Forward1<0>),
    FnWord(&Forward2<1>),
    FnWord(&Forward1<2>),
    FnWord(&Forward1<3>),
    FnWord(&Forward2<4>),
    FnWord(&Forward1<5>),
    FnWord(&Forward1<6>),
    0,
    1,
};

Word gCallbackRecord[fsmodule::kCallbackRecordWords] = {
    FnWord(&FSModuleCallback), 0, 0, reinterpret_cast<Word>(gCallbackBlock), 0, 0, 0, 0x1002, 9,
};

} // namespace

extern "C" {
// The simulator's records; names and layout are the module interface's.
FSMODULE_DATA Word Linkage[fsmodule::kLinkageWords] = {
    0x13, FnWord(&fsmodule::records::ModuleInit), FnWord(&fsmodule::records::ModuleDeinit), 0, 0, 0x800,
    reinterpret_cast<Word>(gFunctionTable), 0,
};
FSMODULE_DATA Word ImportTable[fsmodule::kImportTableWords] = {0x0F, 0, 0, 0};
}

namespace fsmodule::records {

Word SimulatorEntry(std::size_t index)
{
    const Word table = std::atomic_ref(ImportTable[kImportSimulatorTable]).load(std::memory_order_acquire);
    return table != 0 ? reinterpret_cast<const Word*>(table)[index] : 0;
}

Word* CallbackBlock() { return reinterpret_cast<Word*>(gCallbackRecord[3]); }

} // namespace fsmodule::records
