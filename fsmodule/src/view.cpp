#include "fsmodule/view.h"

#include <utility>

namespace fsmodule {

std::uint32_t ReadPeriod(platform::registry::Store& store, std::uint32_t current)
{
    std::uint32_t ms = 0;
    if (store.queryDword(platform::registry::Root::LocalMachine, "SOFTWARE\\Orvane\\Vistrel", "MSFSSleepTime", ms) !=
        platform::registry::kSuccess)
        return current;
    return ClampPeriod(ms);
}

platform::registry::Status ClientLink::ReadClientLocation(platform::registry::Store& store, std::string& folder)
{
    return store.queryStringUtf8(platform::registry::Root::CurrentUser, kLocationKey, kLocationValue, folder);
}

bool ClientLink::Bind(platform::registry::Store& store)
{
    Unbind();
    std::string folder;
    if (ReadClientLocation(store, folder) != platform::registry::kSuccess)
        return false;
    auto module = platform::Module::load(ovclient::ClientLibraryPath(folder));
    if (!module)
        return false;
    BindLibrary(std::move(*module));
    return true;
}

} // namespace fsmodule
