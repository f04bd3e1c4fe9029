// RealtimeKit over libdbus: org.freedesktop.RealtimeKit1 at
// /org/freedesktop/RealtimeKit1, its three limit properties read through
// org.freedesktop.DBus.Properties.Get, and the two requests for a thread of
// this process (the service learns the process from the bus).
#include "platform/priority.h"

#include <dbus/dbus.h>

#include <string_view>

namespace platform {
namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
constexpr const char* kInterface = "org.freedesktop.RealtimeKit1";

class DBusRealtimeKit final : public RealtimeKit {
public:
    DBusRealtimeKit(std::string address, int timeoutMs) : address_(std::move(address)), timeoutMs_(timeoutMs) {}
    ~DBusRealtimeKit() override
    {
        if (connection_ != nullptr) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }

    Answer limits(Limits& out, std::string& why) override
    {
        std::int64_t value = 0;
        Answer a = property("MaxRealtimePriority", value, why);
        if (a != Answer::Granted)
            return a;
        out.maxRealtimePriority = static_cast<std::int32_t>(value);
        if ((a = property("MinNiceLevel", value, why)) != Answer::Granted)
            return a;
        out.minNiceLevel = static_cast<std::int32_t>(value);
        if ((a = property("RTTimeUSecMax", value, why)) != Answer::Granted)
            return a;
        out.rtTimeUSecMax = value;
        return Answer::Granted;
    }

    Answer makeThreadRealtime(std::uint64_t thread, std::uint32_t priority, std::string& why) override
    {
        DBusMessage* m = dbus_message_new_method_call(kService, kPath, kInterface, "MakeThreadRealtime");
        if (m == nullptr)
            return fail("out of memory", why);
        dbus_uint64_t t = thread;
        dbus_uint32_t p = priority;
        dbus_message_append_args(m, DBUS_TYPE_UINT64, &t, DBUS_TYPE_UINT32, &p, DBUS_TYPE_INVALID);
        return callDiscardingReply(m, why);
    }

    Answer makeThreadHighPriority(std::uint64_t thread, std::int32_t nice, std::string& why) override
    {
        DBusMessage* m = dbus_message_new_method_call(kService, kPath, kInterface, "MakeThreadHighPriority");
        if (m == nullptr)
            return fail("out of memory", why);
        dbus_uint64_t t = thread;
        dbus_int32_t n = nice;
        dbus_message_append_args(m, DBUS_TYPE_UINT64, &t, DBUS_TYPE_INT32, &n, DBUS_TYPE_INVALID);
        return callDiscardingReply(m, why);
    }

private:
    static Answer fail(std::string_view text, std::string& why, Answer answer = Answer::Refused)
    {
        why = text;
        return answer;
    }

    bool connect(std::string& why)
    {
        if (connection_ != nullptr)
            return true;
        DBusError error;
        dbus_error_init(&error);
        // A private connection: closing it never disturbs another user of
        // the bus in this process.
        DBusConnection* c = nullptr;
        if (address_.empty()) {
            c = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
        } else {
            c = dbus_connection_open_private(address_.c_str(), &error);
            if (c != nullptr && !dbus_bus_register(c, &error)) {
                dbus_connection_close(c);
                dbus_connection_unref(c);
                c = nullptr;
            }
        }
        if (c == nullptr) {
            why = std::string("no system bus (") + (error.message != nullptr ? error.message : "unknown error") + ")";
            dbus_error_free(&error);
            return false;
        }
        dbus_connection_set_exit_on_disconnect(c, FALSE);
        connection_ = c;
        return true;
    }

    // Sends `m` (taking it) and waits for the reply; null with `answer` and
    // `why` set when there is none.
    DBusMessage* call(DBusMessage* m, Answer& answer, std::string& why)
    {
        if (!connect(why)) {
            dbus_message_unref(m);
            answer = Answer::Absent;
            return nullptr;
        }
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, m, timeoutMs_, &error);
        dbus_message_unref(m);
        if (reply != nullptr) {
            answer = Answer::Granted;
            return reply;
        }
        const std::string name = error.name != nullptr ? error.name : "";
        why = "RealtimeKit: " + std::string(error.message != nullptr ? error.message : "no reply");
        // Nobody serves the name (no rtkit on this machine), or the bus
        // went away: asking again would only cost time.
        answer = name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_NAME_HAS_NO_OWNER ||
                         name == DBUS_ERROR_DISCONNECTED || !dbus_connection_get_is_connected(connection_)
                     ? Answer::Absent
                     : Answer::Refused;
        dbus_error_free(&error);
        return nullptr;
    }

    Answer callDiscardingReply(DBusMessage* m, std::string& why)
    {
        Answer answer = Answer::Refused;
        if (DBusMessage* reply = call(m, answer, why))
            dbus_message_unref(reply);
        return answer;
    }

    Answer property(const char* name, std::int64_t& value, std::string& why)
    {
        DBusMessage* m =
            dbus_message_new_method_call(kService, kPath, DBUS_INTERFACE_PROPERTIES, "Get");
        if (m == nullptr)
            return fail("out of memory", why);
        const char* interface = kInterface;
        dbus_message_append_args(m, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
        Answer answer = Answer::Refused;
        DBusMessage* reply = call(m, answer, why);
        if (reply == nullptr)
            return answer;
        DBusMessageIter it;
        DBusMessageIter inner;
        bool ok = false;
        if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&it, &inner);
            // An integer of either width: the service's own types are i and x.
            switch (dbus_message_iter_get_arg_type(&inner)) {
            case DBUS_TYPE_INT32: {
                dbus_int32_t v = 0;
                dbus_message_iter_get_basic(&inner, &v);
                value = v;
                ok = true;
                break;
            }
            case DBUS_TYPE_INT64: {
                dbus_int64_t v = 0;
                dbus_message_iter_get_basic(&inner, &v);
                value = v;
                ok = true;
                break;
            }
            default:
                break;
            }
        }
        dbus_message_unref(reply);
        if (!ok)
            return fail(std::string("RealtimeKit: property ") + name + " is not an integer", why);
        return Answer::Granted;
    }

    std::string address_;
    int timeoutMs_;
    DBusConnection* connection_ = nullptr;
};

} // namespace

std::unique_ptr<RealtimeKit> dbusRealtimeKit(std::string busAddress, int callTimeoutMs)
{
    return std::make_unique<DBusRealtimeKit>(std::move(busAddress), callTimeoutMs);
}

} // namespace platform
