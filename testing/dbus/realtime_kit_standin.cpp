#include "testing/realtime_kit_standin.h"

#include <dbus/dbus.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#ifndef SCHED_RESET_ON_FORK
#define SCHED_RESET_ON_FORK 0x40000000
#endif

namespace testing_support {

namespace {

constexpr const char* kName = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";

// The hard RLIMIT_RTTIME of process `pid` from /proc (-1: unlimited or unknown).
std::int64_t hardRtTimeOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("Max realtime timeout"))
            continue;
        std::istringstream fields(line.substr(std::strlen("Max realtime timeout")));
        std::string soft, hard;
        fields >> soft >> hard;
        return hard == "unlimited" ? -1 : std::stoll(hard);
    }
    return -1;
}

} // namespace

struct RealtimeKitStandIn::State {
    Options options;
    DBusConnection* connection = nullptr;
    std::atomic<bool> ready{false};
    std::atomic<bool> stop{false};
    mutable std::mutex mutex;
    std::vector<Request> requests;
    int propertyReads = 0;
    std::thread thread;

    void run()
    {
        while (!stop.load()) {
            if (!dbus_connection_read_write(connection, 20))
                return;
            while (DBusMessage* m = dbus_connection_pop_message(connection)) {
                handle(m);
                dbus_message_unref(m);
            }
        }
    }

    // Asks the bus about the sender: its process id or user id.
    std::int64_t askBus(const char* method, const char* sender)
    {
        DBusMessage* m = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, method);
        dbus_message_append_args(m, DBUS_TYPE_STRING, &sender, DBUS_TYPE_INVALID);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, m, 2000, nullptr);
        dbus_message_unref(m);
        dbus_uint32_t value = 0;
        std::int64_t out = -1;
        if (reply != nullptr && dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID))
            out = value;
        if (reply != nullptr)
            dbus_message_unref(reply);
        return out;
    }

    void send(DBusMessage* reply)
    {
        dbus_connection_send(connection, reply, nullptr);
        dbus_connection_flush(connection);
        dbus_message_unref(reply);
    }

    void fail(DBusMessage* m, const char* name, const std::string& text)
    {
        send(dbus_message_new_error(m, name, text.c_str()));
    }

    void handle(DBusMessage* m)
    {
        if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL)
            return;
        if (dbus_message_is_method_call(m, DBUS_INTERFACE_PROPERTIES, "Get")) {
            const char* interface = nullptr;
            const char* property = nullptr;
            if (!dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                       DBUS_TYPE_INVALID) ||
                std::strcmp(interface, kName) != 0) {
                fail(m, DBUS_ERROR_INVALID_ARGS, "no such interface");
                return;
            }
            DBusMessage* reply = dbus_message_new_method_return(m);
            DBusMessageIter it, variant;
            dbus_message_iter_init_append(reply, &it);
            const std::string_view p = property;
            if (p == "MaxRealtimePriority" || p == "MinNiceLevel") {
                dbus_int32_t v = p == "MaxRealtimePriority" ? options.maxRealtimePriority : options.minNiceLevel;
                dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, DBUS_TYPE_INT32_AS_STRING, &variant);
                dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT32, &v);
            } else if (p == "RTTimeUSecMax") {
                dbus_int64_t v = options.rtTimeUSecMax;
                dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, DBUS_TYPE_INT64_AS_STRING, &variant);
                dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT64, &v);
            } else {
                dbus_message_unref(reply);
                fail(m, DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
                return;
            }
            dbus_message_iter_close_container(&it, &variant);
            {
                std::lock_guard lock(mutex);
                ++propertyReads;
            }
            send(reply);
            return;
        }
        const bool realtime = dbus_message_is_method_call(m, kName, "MakeThreadRealtime");
        const bool high = dbus_message_is_method_call(m, kName, "MakeThreadHighPriority");
        if (!realtime && !high) {
            fail(m, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
            return;
        }
        Request r;
        r.method = realtime ? "MakeThreadRealtime" : "MakeThreadHighPriority";
        dbus_uint64_t thread = 0;
        dbus_uint32_t rtPriority = 0;
        dbus_int32_t nice = 0;
        const bool args = realtime ? dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32,
                                                           &rtPriority, DBUS_TYPE_INVALID)
                                   : dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_INT32,
                                                           &nice, DBUS_TYPE_INVALID);
        r.thread = thread;
        r.priority = realtime ? static_cast<std::int64_t>(rtPriority) : nice;
        const char* sender = dbus_message_get_sender(m);
        r.pid = static_cast<pid_t>(askBus("GetConnectionUnixProcessID", sender));
        r.uid = askBus("GetConnectionUnixUser", sender);
        r.rtTimeMax = hardRtTimeOf(r.pid);
        std::string text;
        if (!args) {
            r.error = DBUS_ERROR_INVALID_ARGS;
            text = "bad arguments";
        } else if (r.pid <= 0 ||
                   !std::filesystem::exists("/proc/" + std::to_string(r.pid) + "/task/" + std::to_string(thread))) {
            r.error = DBUS_ERROR_ACCESS_DENIED;
            text = "not a thread of the asking process";
        } else if (realtime && !options.grantRealtime) {
            r.error = DBUS_ERROR_ACCESS_DENIED;
            text = "real time refused";
        } else if (high && !options.grantHighPriority) {
            r.error = DBUS_ERROR_ACCESS_DENIED;
            text = "high priority refused";
        } else if (realtime && (r.rtTimeMax < 0 || r.rtTimeMax > options.rtTimeUSecMax)) {
            r.error = DBUS_ERROR_ACCESS_DENIED;
            text = "RLIMIT_RTTIME not set within the limit";
        } else if (realtime && (rtPriority < 1 || static_cast<std::int64_t>(rtPriority) > options.maxRealtimePriority)) {
            r.error = DBUS_ERROR_ACCESS_DENIED;
            text = "priority out of range";
        } else if (high && nice < options.minNiceLevel) {
            r.error = DBUS_ERROR_ACCESS_DENIED;
            text = "nice value out of range";
        } else if (realtime) {
            sched_param param{};
            param.sched_priority = static_cast<int>(rtPriority);
            if (::sched_setscheduler(static_cast<pid_t>(thread), SCHED_RR | SCHED_RESET_ON_FORK, &param) != 0) {
                r.error = DBUS_ERROR_FAILED;
                text = std::strerror(errno);
            }
        } else if (::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) != 0) {
            r.error = DBUS_ERROR_FAILED;
            text = std::strerror(errno);
        }
        r.granted = r.error.empty();
        {
            std::lock_guard lock(mutex);
            requests.push_back(r);
        }
        if (r.granted)
            send(dbus_message_new_method_return(m));
        else
            fail(m, r.error.c_str(), text);
    }
};

RealtimeKitStandIn::RealtimeKitStandIn(const std::string& busAddress, Options options)
    : state_(std::make_unique<State>())
{
    state_->options = options;
    if (busAddress.empty())
        return;
    DBusConnection* c = dbus_connection_open_private(busAddress.c_str(), nullptr);
    if (c == nullptr)
        return;
    if (!dbus_bus_register(c, nullptr) ||
        dbus_bus_request_name(c, kName, DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        dbus_connection_close(c);
        dbus_connection_unref(c);
        return;
    }
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    state_->connection = c;
    state_->ready = true;
    state_->thread = std::thread([s = state_.get()] { s->run(); });
}

RealtimeKitStandIn::~RealtimeKitStandIn()
{
    state_->stop = true;
    if (state_->thread.joinable())
        state_->thread.join();
    if (state_->connection != nullptr) {
        dbus_connection_close(state_->connection);
        dbus_connection_unref(state_->connection);
    }
}

bool RealtimeKitStandIn::Ready() const { return state_->ready.load(); }

std::vector<RealtimeKitStandIn::Request> RealtimeKitStandIn::Requests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

int RealtimeKitStandIn::PropertyReads() const
{
    std::lock_guard lock(state_->mutex);
    return state_->propertyReads;
}

} // namespace testing_support
