#include "client/binder.h"

#include <utility>

namespace ovclient {

namespace {

template <typename Fn, typename... Args>
std::int32_t Call(Fn fn, Args... args)
{
    return CallBound(fn, args...);
}

} // namespace

std::string ClientLibraryPath(std::string_view folder)
{
    std::string path(folder);
    if (!path.empty())
        path += '\\';
    return path + kClientLibrary;
}

ClientFunctions BindFunctions(const platform::Module& library)
{
    return BindClientFunctions([&](const char* name) { return library.symbol(name); });
}

void ClientBinder::BindLibrary(platform::Module library)
{
    fn_ = ovclient::BindFunctions(library);
    module_ = std::move(library);
}

void ClientBinder::BindFunctions(const ClientFunctions& functions)
{
    module_.reset();
    fn_ = functions;
}

void ClientBinder::Unbind()
{
    fn_ = {};
    module_.reset();
}

std::int32_t ClientBinder::RegisterWindowHandle(OVWindow window) const { return Call(fn_.registerWindowHandle, window); }
std::int32_t ClientBinder::UnregisterWindowHandle() const { return Call(fn_.unregisterWindowHandle); }
std::int32_t ClientBinder::RegisterProgramProfileID(std::uint16_t id) const
{
    return Call(fn_.registerProgramProfileID, id);
}
std::int32_t ClientBinder::QueryVersion(std::uint16_t* out) const { return Call(fn_.queryVersion, out); }
std::int32_t ClientBinder::RequestData(std::uint16_t flags) const { return Call(fn_.requestData, flags); }
std::int32_t ClientBinder::GetData(OVPosePacket* out) const { return Call(fn_.getData, out); }
std::int32_t ClientBinder::StartCursor() const { return Call(fn_.startCursor); }
std::int32_t ClientBinder::StopCursor() const { return Call(fn_.stopCursor); }
std::int32_t ClientBinder::ReCenter() const { return Call(fn_.reCenter); }
std::int32_t ClientBinder::StartDataTransmission() const { return Call(fn_.startDataTransmission); }
std::int32_t ClientBinder::StopDataTransmission() const { return Call(fn_.stopDataTransmission); }
std::int32_t ClientBinder::GetParameter(std::int32_t index, std::int32_t* out) const
{
    return Call(fn_.getParameter, index, out);
}
std::int32_t ClientBinder::SetParameter(std::int32_t index, std::int32_t value) const
{
    return Call(fn_.setParameter, index, value);
}

} // namespace ovclient
