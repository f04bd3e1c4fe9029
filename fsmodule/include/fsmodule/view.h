#pragma once
// The module's view state (fsmodule/view_slots.h) and, in the Linux build,
// its settings and client link, apart from the exports so that tests can
// drive them directly.
#include <cstdint>
#include <optional>
#include <string>

#include "client/binder.h"
#include "client/ovclient.h"
#include "fsmodule/module_interface.h"
#include "fsmodule/view_slots.h"
#include "platform/modules.h"
#include "platform/registry.h"

namespace fsmodule {

// The view thread's period: HKLM "SOFTWARE\Orvane\Vistrel" "MSFSSleepTime",
// raised to 20 and limited to 500 ms; `current` when it is not there.
std::uint32_t ReadPeriod(platform::registry::Store& store, std::uint32_t current);

// The module's hold on the client library, loaded from the folder the main
// program wrote into the registry. Every call answers 4 when its function
// is not bound.
class ClientLink : public ovclient::ClientBinder {
public:
    static constexpr const char* kLocationKey = ovclient::kLocationKey;
    static constexpr const char* kLocationValue = ovclient::kLocationValue;
    static constexpr std::uint16_t kProgramProfileId = fsmodule::kProgramProfileId;

    // The folder (the registry's error when it cannot be read).
    static platform::registry::Status ReadClientLocation(platform::registry::Store& store, std::string& folder);

    // Loads and binds; true when the library was loaded.
    bool Bind(platform::registry::Store& store);
    bool IsBound() const { return IsLoaded(); }
};

} // namespace fsmodule
