#pragma once
// The client library's game functions as a client that loads the library
// at run time binds them, by their exported names: the same list for the
// Linux clients (client/binder.h) and the Windows flight-simulator module.
// Header only.
#include <cstdint>
#include <type_traits>

#include "client/ovclient.h"

namespace ovclient {

// The library's game functions; null where not bound.
struct ClientFunctions {
    OV_RegisterWindowHandle_t registerWindowHandle = nullptr;
    OV_Command0_t unregisterWindowHandle = nullptr;
    OV_Command16_t registerProgramProfileID = nullptr;
    OV_QueryVersion_t queryVersion = nullptr;
    OV_Command16_t requestData = nullptr;
    OV_GetData_t getData = nullptr;
    OV_Command0_t startCursor = nullptr;
    OV_Command0_t stopCursor = nullptr;
    OV_Command0_t reCenter = nullptr;
    OV_Command0_t startDataTransmission = nullptr;
    OV_Command0_t stopDataTransmission = nullptr;
    OV_GetParameter_t getParameter = nullptr;
    OV_SetParameter_t setParameter = nullptr;
};

// Every function, bound by its exported name through `lookup` (a name to
// the function's address, null when the library lacks it).
template <typename Lookup>
ClientFunctions BindClientFunctions(Lookup&& lookup)
{
    ClientFunctions f;
    auto bind = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(lookup(name));
    };
    bind(f.registerWindowHandle, "OV_RegisterWindowHandle");
    bind(f.unregisterWindowHandle, "OV_UnregisterWindowHandle");
    bind(f.registerProgramProfileID, "OV_RegisterProgramProfileID");
    bind(f.queryVersion, "OV_QueryVersion");
    bind(f.requestData, "OV_RequestData");
    bind(f.getData, "OV_GetData");
    bind(f.startCursor, "OV_StartCursor");
    bind(f.stopCursor, "OV_StopCursor");
    bind(f.reCenter, "OV_ReCenter");
    bind(f.startDataTransmission, "OV_StartDataTransmission");
    bind(f.stopDataTransmission, "OV_StopDataTransmission");
    bind(f.getParameter, "OV_GetParameter");
    bind(f.setParameter, "OV_SetParameter");
    return f;
}

// A call of a bound function; 4 (OV_NOT_BOUND) when it is not bound.
template <typename Fn, typename... Args>
std::int32_t CallBound(Fn fn, Args... args)
{
    return fn != nullptr ? fn(args...) : OV_NOT_BOUND;
}

} // namespace ovclient
