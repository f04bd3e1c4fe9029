#include "platform/usb/libusb_backend.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <span>

#include "platform/debug.h"
#include "platform/sync.h"

namespace platform::usb {

std::vector<UsbId> parseUsbIds(std::string_view text)
{
    std::vector<UsbId> ids;
    while (!text.empty()) {
        auto comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        auto colon = item.find(':');
        if (colon == std::string_view::npos)
            continue;
        UsbId id;
        auto v = item.substr(0, colon), p = item.substr(colon + 1);
        auto rv = std::from_chars(v.data(), v.data() + v.size(), id.vendor, 16);
        auto rp = std::from_chars(p.data(), p.data() + p.size(), id.product, 16);
        if (rv.ec == std::errc{} && rv.ptr == v.data() + v.size() && rp.ec == std::errc{} &&
            rp.ptr == p.data() + p.size() && !v.empty() && !p.empty())
            ids.push_back(id);
    }
    return ids;
}

std::string_view builtInUsbIds()
{
    return ORVANE_BUILT_IN_USB_IDS;
}

std::vector<UsbId> cameraUsbIds(std::string_view builtIn, const char* environment)
{
    std::string_view env = environment != nullptr ? environment : "";
    if (env.empty())
        return parseUsbIds(builtIn);
    if (env.front() != '+')
        return parseUsbIds(env);
    std::vector<UsbId> ids = parseUsbIds(builtIn);
    for (const UsbId& id : parseUsbIds(env.substr(1))) {
        const bool known = std::any_of(ids.begin(), ids.end(), [&](const UsbId& have) {
            return have.vendor == id.vendor && have.product == id.product;
        });
        if (!known)
            ids.push_back(id);
    }
    return ids;
}

std::uint32_t statusFromLibusb(int result)
{
    switch (result) {
    case LIBUSB_SUCCESS: return kStatusSuccess;
    case LIBUSB_ERROR_TIMEOUT: return kStatusTimeout;
    case LIBUSB_ERROR_NO_DEVICE: return kStatusDeviceRemoved;
    case LIBUSB_ERROR_PIPE: return kStatusStall;
    case LIBUSB_ERROR_OVERFLOW: return kStatusOverrun;
    case LIBUSB_ERROR_NO_MEM: return kStatusNoMemory;
    case LIBUSB_ERROR_BUSY: return kStatusExclusive;
    case LIBUSB_ERROR_ACCESS: return kErrorAccessDenied;
    case LIBUSB_ERROR_NOT_FOUND: return 0xE0001100;
    case LIBUSB_ERROR_INVALID_PARAM: return kStatusInvalidParameter;
    default: return kStatusFailed;
    }
}

std::uint32_t statusFromTransfer(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return kStatusSuccess;
    case LIBUSB_TRANSFER_TIMED_OUT: return kStatusTimeout;
    case LIBUSB_TRANSFER_CANCELLED: return kStatusCancelled;
    case LIBUSB_TRANSFER_STALL: return kStatusStall;
    case LIBUSB_TRANSFER_NO_DEVICE: return kStatusDeviceRemoved;
    case LIBUSB_TRANSFER_OVERFLOW: return kStatusOverrun;
    case LIBUSB_TRANSFER_ERROR:
    default: return kStatusFailed;
    }
}

namespace {

// Where a device is (bus and port numbers) and which plug it is (its address).
struct DeviceKey {
    std::uint8_t bus = 0;
    std::array<std::uint8_t, 7> ports{};
    int depth = 0;
    std::uint8_t address = 0;

    friend bool operator==(const DeviceKey&, const DeviceKey&) = default;
    // Bus, then port numbers as numbers (a hub before what hangs on it), then address.
    friend bool operator<(const DeviceKey& a, const DeviceKey& b)
    {
        if (a.bus != b.bus)
            return a.bus < b.bus;
        const auto pa = std::span(a.ports).first(static_cast<std::size_t>(a.depth));
        const auto pb = std::span(b.ports).first(static_cast<std::size_t>(b.depth));
        if (!std::equal(pa.begin(), pa.end(), pb.begin(), pb.end()))
            return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
        return a.address < b.address;
    }
    std::string portText() const
    {
        std::string out;
        for (int i = 0; i < depth; ++i)
            out += (i ? "." : "") + std::to_string(ports[static_cast<std::size_t>(i)]);
        return out;
    }
    std::string path() const { return "usb:" + std::to_string(bus) + "-" + portText(); }
    // Where a user finds it: the bus and the port (a hub's ports joined by dots).
    std::string place() const { return "USB bus " + std::to_string(bus) + ", port " + portText(); }
    // Its device node, which the user must be allowed to open.
    std::string node() const
    {
        char text[32];
        std::snprintf(text, sizeof text, "/dev/bus/usb/%03u/%03u", static_cast<unsigned>(bus),
                      static_cast<unsigned>(address));
        return text;
    }
};

DeviceKey keyOf(libusb_device* d)
{
    DeviceKey key;
    key.bus = libusb_get_bus_number(d);
    key.depth = std::max(0, libusb_get_port_numbers(d, key.ports.data(), static_cast<int>(key.ports.size())));
    key.address = libusb_get_device_address(d);
    return key;
}

// The libusb context and its event thread. Kept alive by every device that
// was opened through it, so completions run as long as any transfer can.
class Context {
public:
    static std::shared_ptr<Context> make()
    {
        libusb_context* ctx = nullptr;
        if (libusb_init(&ctx) != 0 || ctx == nullptr)
            return nullptr;
        return std::shared_ptr<Context>(new Context(ctx));
    }
    ~Context()
    {
        stop_.store(1);
        libusb_interrupt_event_handler(ctx_);
        events_.join();
        libusb_exit(ctx_);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    libusb_context* get() const { return ctx_; }
    // Keeps `object` until the event thread has ended: what a callback of
    // this context may still reach.
    void keep(std::shared_ptr<void> object)
    {
        std::lock_guard lock(keptMutex_);
        kept_.push_back(std::move(object));
    }

private:
    explicit Context(libusb_context* ctx) : ctx_(ctx)
    {
        events_.start(
            [this] {
                // Woken by libusb at once for every completion, close and
                // hotplug event, and by the destructor; the slice only bounds
                // a missed wake-up.
                while (stop_.load() == 0) {
                    timeval slice{1, 0};
                    libusb_handle_events_timeout_completed(ctx_, &slice, &stopFlag_);
                }
            },
            ThreadPriority::Highest, "usb-events");
    }

    libusb_context* ctx_;
    std::atomic<int> stop_{0};
    int stopFlag_ = 0;  // libusb's "completed" flag: never set, the loop checks stop_
    std::mutex keptMutex_;
    std::vector<std::shared_ptr<void>> kept_;
    Thread events_;  // last: it ends first
};

enum class Why { None, Cancelled, Gone };

class Physical;

// One libusb transfer, reused. In flight it belongs to libusb; its result is
// taken on the event thread by the completion.
struct Transfer {
    explicit Transfer(Physical& d) : device(d), t(libusb_alloc_transfer(0)) {}
    ~Transfer() { libusb_free_transfer(t); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    Physical& device;
    libusb_transfer* t;
    const void* owner = nullptr;
    Why why = Why::None;            // under the device's mutex
    std::shared_ptr<Request> request;  // a generic-driver request, else null
    // An own-driver call waits for these.
    Event done{Event::Reset::Manual};
    libusb_transfer_status status = LIBUSB_TRANSFER_ERROR;
    int actual = 0;
    bool removed = false;  // ended because the device went
};

// One plug of a camera: one libusb handle with interface 0 claimed, shared
// by every open of it (a second claim of the interface would be refused),
// and the state of its endpoints.
class Physical {
public:
    Physical(std::shared_ptr<Context> ctx, DeviceKey key) : ctx_(std::move(ctx)), key_(key) {}
    ~Physical()
    {
        if (handle_ != nullptr) {
            libusb_release_interface(handle_, 0);
            libusb_close(handle_);
        }
    }
    Physical(const Physical&) = delete;
    Physical& operator=(const Physical&) = delete;

    const DeviceKey& key() const { return key_; }
    bool gone() const { return gone_.load(std::memory_order_acquire); }

    // Opens the device on first use; false (with libusb's error) when it
    // cannot be used: busy, refused, or not laid out as a camera.
    bool acquire(libusb_device* device, int& error)
    {
        // Not the transfers' lock: libusb's open takes locks its event
        // thread holds while it runs completions, which take that one.
        std::lock_guard lock(openMutex_);
        error = 0;
        if (gone())
            return false;
        if (handle_ != nullptr)
            return true;
        libusb_device_handle* h = nullptr;
        if ((error = libusb_open(device, &h)) != 0 || h == nullptr)
            return false;
        libusb_set_auto_detach_kernel_driver(h, 1);
        int active = 0;
        if (libusb_get_configuration(h, &active) == 0 && active == 0)
            libusb_set_configuration(h, 1);
        if ((error = libusb_claim_interface(h, 0)) != 0) {
            libusb_close(h);
            return false;
        }
        libusb_config_descriptor* config = nullptr;
        std::vector<libusb_endpoint_descriptor> endpoints;
        if (libusb_get_active_config_descriptor(device, &config) == 0 && config != nullptr) {
            if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
                const auto& alt = config->interface[0].altsetting[0];
                endpoints.assign(alt.endpoint, alt.endpoint + alt.bNumEndpoints);
            }
            libusb_free_config_descriptor(config);
        }
        // Pipe 0 carries commands out, pipes 1 and 2 replies and images in.
        const bool ok = endpoints.size() >= 2 && !(endpoints[0].bEndpointAddress & 0x80) &&
                        (endpoints[1].bEndpointAddress & 0x80) &&
                        (endpoints.size() < 3 || (endpoints[2].bEndpointAddress & 0x80));
        if (!ok) {
            error = LIBUSB_ERROR_NOT_SUPPORTED;
            libusb_release_interface(h, 0);
            libusb_close(h);
            return false;
        }
        if (endpoints.size() > 3)
            endpoints.resize(3);
        endpoints_ = std::move(endpoints);
        handle_ = h;
        return true;
    }

    // Set once by the first acquire, before any handle or transfer exists.
    std::uint8_t endpoint(std::size_t pipe) const
    {
        return pipe < endpoints_.size() ? endpoints_[pipe].bEndpointAddress : 0;
    }
    const std::vector<libusb_endpoint_descriptor>& endpoints() const { return endpoints_; }
    libusb_device_handle* handle() const { return handle_; }

    // Generic driver's configuration, once per plug.
    std::uint32_t setConfiguration()
    {
        std::lock_guard lock(openMutex_);
        if (configured_)
            return kStatusAlreadyConfigured;
        configured_ = true;
        int active = 0;
        if (libusb_get_configuration(handle_, &active) == 0 && active != 0)
            return kStatusAlreadyConfigured;
        return statusFromLibusb(libusb_set_configuration(handle_, 1));
    }
    void unconfigure()
    {
        std::lock_guard lock(openMutex_);
        configured_ = false;
    }

    // A reusable transfer for `owner`.
    Transfer* take(const void* owner)
    {
        std::lock_guard lock(mutex_);
        Transfer* x = nullptr;
        if (!free_.empty()) {
            x = free_.back();
            free_.pop_back();
        } else {
            pool_.push_back(std::make_unique<Transfer>(*this));
            x = pool_.back().get();
        }
        x->owner = owner;
        x->request.reset();
        x->why = Why::None;
        x->removed = false;
        x->actual = 0;
        x->done.reset();
        return x;
    }
    void put(Transfer* x)
    {
        std::lock_guard lock(mutex_);
        putLocked(x);
    }

    // Submits `x` unless the device went or `allowed` (run under the lock,
    // so a cancel cannot slip between the check and the submit) says no;
    // libusb's error otherwise.
    template <typename Allowed>
    int submit(Transfer* x, Allowed allowed)
    {
        std::lock_guard lock(mutex_);
        if (gone())
            return LIBUSB_ERROR_NO_DEVICE;
        if (!allowed())
            return LIBUSB_ERROR_INTERRUPTED;
        const int r = libusb_submit_transfer(x->t);
        if (r == 0)
            inflight_.insert(x);
        return r;
    }

    // Cancels the transfers in flight of `owner` (all of them for null);
    // each ends through its completion.
    void cancel(const void* owner, Why why)
    {
        std::lock_guard lock(mutex_);
        cancelLocked(owner, why);
    }

    // The device went: every transfer ends, everything later fails.
    void markGone()
    {
        std::lock_guard lock(mutex_);
        gone_.store(true, std::memory_order_release);
        cancelLocked(nullptr, Why::Gone);
    }

    // Waits until `owner` has nothing in flight; false when the bound passed.
    bool drain(const void* owner, unsigned int ms)
    {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            return std::none_of(inflight_.begin(), inflight_.end(), [&](Transfer* x) { return x->owner == owner; });
        });
    }

    // Clears a halt (a stall) of `endpoint`; what was cut on it is over.
    std::uint32_t clearHalt(std::uint8_t endpoint)
    {
        if (gone())
            return kStatusDeviceRemoved;
        {
            std::lock_guard lock(mutex_);
            midPacket_.erase(endpoint);
            halted_.erase(endpoint);
        }
        const int r = libusb_clear_halt(handle_, endpoint);
        if (r == LIBUSB_ERROR_NO_DEVICE)
            markGone();
        return statusFromLibusb(r);
    }

    // An endpoint that stalled is cleared before its next transfer where
    // nobody else resets it: the generic driver's IN pipes (the camera
    // library resets only the command pipe, after a failed write) and every
    // pipe of the own driver, which has no reset. One stall then fails one
    // transfer rather than every one to come, also after the device is
    // opened again.
    void clearStallBefore(std::uint8_t endpoint)
    {
        {
            std::lock_guard lock(mutex_);
            if (halted_.count(endpoint) == 0)
                return;
        }
        clearHalt(endpoint);
    }

    static void LIBUSB_CALL completed(libusb_transfer* t)
    {
        auto* x = static_cast<Transfer*>(t->user_data);
        x->device.finish(x);
    }

private:
    void putLocked(Transfer* x)
    {
        x->owner = nullptr;
        x->request.reset();
        free_.push_back(x);
    }

    void cancelLocked(const void* owner, Why why)
    {
        for (Transfer* x : inflight_) {
            if (owner != nullptr && x->owner != owner)
                continue;
            if (x->why == Why::None)
                x->why = why;
            libusb_cancel_transfer(x->t);
        }
    }

    std::uint16_t maxPacketLocked(std::uint8_t endpoint) const
    {
        for (const auto& e : endpoints_)
            if (e.bEndpointAddress == endpoint)
                return std::max<std::uint16_t>(e.wMaxPacketSize, 1);
        return 512;
    }

    // On the event thread: the transfer ended.
    void finish(Transfer* x)
    {
        libusb_transfer* t = x->t;
        auto status = t->status;
        int actual = t->actual_length;
        std::shared_ptr<Request> request;
        std::uint32_t code = 0;
        std::uint32_t transferred = 0;
        {
            std::lock_guard lock(mutex_);
            if (t->endpoint & 0x80) {
                // One packet per read: a transfer ends on a short packet or
                // the buffer's end. Bytes that came before a cancel (a full
                // USB packet or more) are the start of a camera packet whose
                // rest comes first on the next transfer: that rest is read
                // and dropped, never handed on as a packet of its own.
                bool& cut = midPacket_[t->endpoint];
                if (status == LIBUSB_TRANSFER_COMPLETED && cut) {
                    if (actual < t->length)
                        cut = false;
                    if (x->why == Why::None && !gone() && libusb_submit_transfer(t) == 0)
                        return;  // still in flight, for the next packet
                    status = LIBUSB_TRANSFER_CANCELLED;
                    actual = 0;
                } else if ((status == LIBUSB_TRANSFER_CANCELLED || status == LIBUSB_TRANSFER_TIMED_OUT) &&
                           actual > 0) {
                    cut = actual % maxPacketLocked(t->endpoint) == 0;
                    actual = 0;
                } else if (status != LIBUSB_TRANSFER_COMPLETED && status != LIBUSB_TRANSFER_CANCELLED &&
                           status != LIBUSB_TRANSFER_TIMED_OUT) {
                    cut = false;  // a stall or an error: the endpoint starts afresh
                }
            }
            if (status == LIBUSB_TRANSFER_STALL)
                halted_.insert(t->endpoint);
            if (status == LIBUSB_TRANSFER_NO_DEVICE)
                gone_.store(true, std::memory_order_release);
            const bool removed = status == LIBUSB_TRANSFER_NO_DEVICE ||
                                 (status == LIBUSB_TRANSFER_CANCELLED && x->why == Why::Gone);
            x->removed = removed;
            x->status = status;
            x->actual = actual;
            inflight_.erase(x);
            if (x->request) {
                code = removed ? kStatusDeviceRemoved : statusFromTransfer(status);
                // OUT bytes that went count; IN bytes count only as a whole packet.
                transferred = status == LIBUSB_TRANSFER_COMPLETED || !(t->endpoint & 0x80)
                                  ? static_cast<std::uint32_t>(std::max(actual, 0))
                                  : 0;
                // The transfer is free again before its request completes, so
                // the reader can queue the buffer again without a new one.
                request = std::move(x->request);
                putLocked(x);
            }
            // Under the lock: once it is released, a handle that drains may
            // go, and this device with it.
            idle_.notify_all();
        }
        // Past this point only what outlives the drain: the request (a
        // reference of its own), and an own-driver call's transfer, whose
        // caller holds the handle while it waits.
        if (request)
            request->complete(code, transferred);
        else
            x->done.set();
    }

    std::shared_ptr<Context> ctx_;
    const DeviceKey key_;
    std::mutex openMutex_;  // the opening and the configuration
    libusb_device_handle* handle_ = nullptr;
    std::vector<libusb_endpoint_descriptor> endpoints_;
    bool configured_ = false;
    mutable std::mutex mutex_;  // the transfers: pool, in flight, endpoint state
    std::condition_variable idle_;
    std::atomic<bool> gone_{false};
    std::vector<std::unique_ptr<Transfer>> pool_;
    std::vector<Transfer*> free_;
    std::set<Transfer*> inflight_;
    std::map<std::uint8_t, bool> midPacket_;
    std::set<std::uint8_t> halted_;  // endpoints whose last transfer stalled
};

// Keeps a device whose transfers libusb never gave back: freed under libusb,
// they would be written to after the free.
void Abandon(std::shared_ptr<Physical> device)
{
    debug::output("usb: a transfer was not given back in time; its device is left open");
    new std::shared_ptr<Physical>(std::move(device));
}

class OwnHandle final : public OwnDriverHandle {
public:
    OwnHandle(std::shared_ptr<Physical> device, const LibusbTiming& timing)
        : device_(std::move(device)), writeTimeoutMs_(timing.ownWriteTimeoutMs), closeWaitMs_(timing.closeWaitMs)
    {
    }
    ~OwnHandle() override
    {
        close();
        if (!device_->drain(this, closeWaitMs_))
            Abandon(device_);
    }

    bool read(std::uint32_t path, std::span<std::uint8_t> out, std::uint32_t& returned) override
    {
        returned = 0;
        if (path != kOwnReplyPath && path != kOwnImagePath)
            return false;
        const std::uint8_t ep = device_->endpoint(path);
        if (ep == 0 || out.empty() || closed_.load() || device_->gone())
            return false;
        const std::uint64_t seen = cancels_.load();
        device_->clearStallBefore(ep);
        Transfer* x = device_->take(this);
        libusb_fill_bulk_transfer(x->t, device_->handle(), ep, out.data(), static_cast<int>(out.size()),
                                  &Physical::completed, x, 0);
        const int r = device_->submit(x, [&] { return !closed_.load() && cancels_.load() == seen; });
        if (r != 0) {
            device_->put(x);
            if (r == LIBUSB_ERROR_NO_DEVICE)
                device_->markGone();
            return false;
        }
        // Ends with data, or at a cancel, close or unplug.
        x->done.wait(kInfinite);
        const auto status = x->status;
        const int actual = x->actual;
        device_->put(x);
        if (status != LIBUSB_TRANSFER_COMPLETED)
            return false;
        returned = static_cast<std::uint32_t>(actual);
        return true;
    }

    bool write(std::span<const std::uint8_t> frame, std::uint32_t& returned) override
    {
        returned = 0;
        if (closed_.load() || device_->gone())
            return false;
        if (frame.empty())
            return true;
        const std::uint8_t ep = device_->endpoint(0);
        device_->clearStallBefore(ep);
        Transfer* x = device_->take(this);
        // libusb writes from a buffer it may change; the frame is the caller's.
        std::lock_guard lock(writeMutex_);
        scratch_.assign(frame.begin(), frame.end());
        libusb_fill_bulk_transfer(x->t, device_->handle(), ep, scratch_.data(), static_cast<int>(scratch_.size()),
                                  &Physical::completed, x, writeTimeoutMs_);
        const int r = device_->submit(x, [&] { return !closed_.load(); });
        if (r != 0) {
            device_->put(x);
            if (r == LIBUSB_ERROR_NO_DEVICE)
                device_->markGone();
            return false;
        }
        // libusb ends the transfer at its time-out; the wait's bound is a backstop.
        if (x->done.wait(writeTimeoutMs_ + closeWaitMs_) == kWaitTimeout) {
            device_->cancel(this, Why::Cancelled);
            if (x->done.wait(closeWaitMs_) == kWaitTimeout) {
                // Left to libusb with its buffer: this handle must not go.
                Abandon(device_);
                return false;
            }
        }
        const bool ok = x->status == LIBUSB_TRANSFER_COMPLETED && x->actual == static_cast<int>(frame.size());
        const bool stalled = x->status == LIBUSB_TRANSFER_STALL;
        returned = static_cast<std::uint32_t>(std::max(x->actual, 0));
        device_->put(x);
        // The command pipe is reset after a failed write, as the generic
        // driver's user does: this write is lost, the next one goes.
        if (stalled)
            device_->clearStallBefore(ep);
        return ok;
    }

    void cancel() override
    {
        cancels_.fetch_add(1);
        device_->cancel(this, Why::Cancelled);
    }

    void close() override
    {
        closed_.store(true);
        cancel();
    }

private:
    std::shared_ptr<Physical> device_;
    const unsigned int writeTimeoutMs_;
    const unsigned int closeWaitMs_;
    std::atomic<bool> closed_{false};
    std::atomic<std::uint64_t> cancels_{0};
    std::mutex writeMutex_;
    std::vector<std::uint8_t> scratch_;
};

class GenericHandleImpl final : public GenericHandle {
public:
    GenericHandleImpl(std::shared_ptr<Physical> device, const LibusbTiming& timing)
        : device_(std::move(device)), closeWaitMs_(timing.closeWaitMs)
    {
    }
    ~GenericHandleImpl() override
    {
        device_->cancel(this, Why::Cancelled);
        if (!device_->drain(this, closeWaitMs_))
            Abandon(device_);
    }

    std::uint32_t ioControl(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                            std::uint32_t& returned) override
    {
        returned = 0;
        if (device_->gone())
            return kStatusDeviceRemoved;
        switch (code) {
        case kIoctlSetConfiguration:
            if (in.size() < sizeof(ConfigurationRequest))
                return kStatusInvalidParameter;
            return device_->setConfiguration();
        case kIoctlUnconfigure:
            device_->unconfigure();
            return 0;
        case kIoctlGetConfigurationInfo: {
            if (out.size() < sizeof(ConfigurationInformation))
                return kStatusInvalidParameter;
            ConfigurationInformation info{};
            info.numberOfInterfaces = 1;
            const auto& endpoints = device_->endpoints();
            info.numberOfPipes = static_cast<std::uint32_t>(endpoints.size());
            for (std::size_t i = 0; i < endpoints.size(); ++i) {
                const auto& e = endpoints[i];
                info.pipes[i].pipeType = e.bmAttributes & 3;
                info.pipes[i].maximumTransferSize = 0x50000;
                info.pipes[i].maximumPacketSize = e.wMaxPacketSize;
                info.pipes[i].endpointAddress = e.bEndpointAddress;
                info.pipes[i].interval = e.bInterval;
            }
            std::memcpy(out.data(), &info, sizeof info);
            returned = sizeof info;
            return 0;
        }
        case kIoctlGetDriverInfo: {
            if (out.size() < sizeof(DriverInformation))
                return kStatusInvalidParameter;
            const DriverInformation info{0x0230, 0x0100, 0, 0};
            std::memcpy(out.data(), &info, sizeof info);
            returned = sizeof info;
            return 0;
        }
        case kIoctlBind:
            if (in.empty())
                return kStatusInvalidParameter;
            endpoint_.store(in[0]);
            return 0;
        case kIoctlResetPipe:
            return device_->clearHalt(endpoint_.load());
        case kIoctlAbortPipe:
            cancelIo();
            return 0;
        default:
            return kStatusUnsupportedIoctl;
        }
    }

    void submitRead(std::shared_ptr<Request> request) override { submit(std::move(request), true); }
    void submitWrite(std::shared_ptr<Request> request) override { submit(std::move(request), false); }

    void cancelIo() override { device_->cancel(this, Why::Cancelled); }

private:
    void submit(std::shared_ptr<Request> request, bool read)
    {
        const std::uint8_t ep = endpoint_.load();
        if (ep == 0 || read != ((ep & 0x80) != 0)) {
            request->complete(kStatusNotBound, 0);
            return;
        }
        if (device_->gone()) {
            request->complete(kStatusDeviceRemoved, 0);
            return;
        }
        if (read)
            device_->clearStallBefore(ep);
        Transfer* x = device_->take(this);
        const auto buffer = request->buffer();
        libusb_fill_bulk_transfer(x->t, device_->handle(), ep, buffer.data(), static_cast<int>(buffer.size()),
                                  &Physical::completed, x, 0);
        x->request = request;
        const int r = device_->submit(x, [] { return true; });
        if (r != 0) {
            device_->put(x);
            if (r == LIBUSB_ERROR_NO_DEVICE)
                device_->markGone();
            request->complete(statusFromLibusb(r), 0);
        }
    }

    std::shared_ptr<Physical> device_;
    const unsigned int closeWaitMs_;
    std::atomic<std::uint8_t> endpoint_{0};
};

class Impl;

// What a hotplug callback reaches: libusb may still run one that began
// before the callback was deregistered, so the backend is cut off here,
// under the gate's lock, and the gate lives as long as the event thread.
struct HotplugGate {
    std::mutex mutex;
    Impl* owner = nullptr;
};

class Impl final : public LibusbBackend {
public:
    Impl(std::vector<UsbId> ids, LibusbTiming timing)
        : ids_(std::move(ids)), timing_(timing), context_(Context::make()), own_(*this), generic_(*this)
    {
        if (!context_)
            return;
        if (timing_.hotplug && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0) {
            gate_ = std::make_shared<HotplugGate>();
            gate_->owner = this;
            context_->keep(gate_);
            const int r = libusb_hotplug_register_callback(
                context_->get(),
                static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                  LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                LIBUSB_HOTPLUG_MATCH_ANY, &Impl::hotplugEvent, gate_.get(), &hotplugHandle_);
            hotplug_ = r == 0;
            if (!hotplug_)
                debug::output("usb: no hotplug callbacks; cameras are looked for every few moments");
        }
        {
            // What is there at the start is no arrival.
            std::vector<DeviceKey> present = scanKeys();
            std::lock_guard lock(mutex_);
            for (const DeviceKey& k : present)
                if (std::find(known_.begin(), known_.end(), k) == known_.end())
                    known_.push_back(k);
        }
        notifier_.start([this] { notify(); }, ThreadPriority::Normal, "usb-notices");
    }

    ~Impl() override
    {
        if (hotplug_)
            libusb_hotplug_deregister_callback(context_->get(), hotplugHandle_);
        if (gate_) {
            std::lock_guard lock(gate_->mutex);
            gate_->owner = nullptr;
        }
        stop_.set();
        notifier_.join();
        // The event thread ends with the context, once no opened device
        // holds it any more.
    }

    std::string_view name() const override { return "usb"; }
    OwnDriver& ownDriver() override { return own_; }
    GenericDriver& genericDriver() override { return generic_; }
    DeviceNotices& notices() override { return notices_; }
    bool anyCameraPresent() override { return !scanKeys().empty(); }
    bool usesHotplug() const override { return hotplug_; }

    void rescan() override
    {
        std::lock_guard raise(raiseMutex_);
        const std::vector<DeviceKey> now = scanKeys();
        std::vector<Change> notices;
        {
            std::lock_guard lock(mutex_);
            // Removals first: a replug at the same port is a removal and
            // then an arrival.
            for (auto it = known_.begin(); it != known_.end();) {
                if (std::find(now.begin(), now.end(), *it) == now.end()) {
                    notices.push_back({{DeviceNotice::Kind::Removal, it->path(), kCameraInterfaceGuid1, -1}, *it});
                    it = known_.erase(it);
                } else {
                    ++it;
                }
            }
            for (const DeviceKey& k : now)
                if (std::find(known_.begin(), known_.end(), k) == known_.end()) {
                    known_.push_back(k);
                    notices.push_back({{DeviceNotice::Kind::Arrival, k.path(), kCameraInterfaceGuid1, -1}, k});
                }
        }
        for (const auto& n : notices)
            tell(n);
    }

    // Runs `use` on the cameras present, in bus and port order.
    template <typename F>
    void scan(F&& use)
    {
        if (!context_)
            return;
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context_->get(), &list);
        if (count < 0 || list == nullptr)
            return;
        std::vector<std::pair<DeviceKey, libusb_device*>> found;
        for (ssize_t i = 0; i < count; ++i)
            if (isCamera(list[i]))
                found.emplace_back(keyOf(list[i]), list[i]);
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < found.size(); ++i)
            use(i, found[i].first, found[i].second);
        libusb_free_device_list(list, 1);
    }

    std::vector<DeviceKey> scanKeys()
    {
        std::vector<DeviceKey> keys;
        scan([&](std::size_t, const DeviceKey& key, libusb_device*) { keys.push_back(key); });
        return keys;
    }

    // The device of `key`, shared by every open of this plug.
    std::shared_ptr<Physical> physical(const DeviceKey& key)
    {
        // Let go after the lock: the last reference closes the device, and
        // libusb's close waits for the event thread, whose hotplug callback
        // may wait for the lock.
        std::shared_ptr<Physical> stale;
        std::lock_guard lock(mutex_);
        // Plugs of other devices that no handle holds any more are forgotten.
        std::erase_if(physical_, [](const auto& entry) { return entry.second.expired(); });
        auto& slot = physical_[key];
        std::shared_ptr<Physical> p = slot.lock();
        if (!p || p->gone()) {
            stale = std::move(p);
            p = std::make_shared<Physical>(context_, key);
            slot = p;
        }
        return p;
    }

    // Opens the camera the scan finds by `match`: a handle made by `make`,
    // or null with libusb's error (LIBUSB_ERROR_NOT_FOUND when none matched)
    // and, when one matched, where it is in `failure`.
    template <typename Match, typename Make>
    auto open(Match match, Make make, int& error, OpenFailure& failure) -> decltype(make(std::shared_ptr<Physical>{}))
    {
        decltype(make(std::shared_ptr<Physical>{})) out;
        error = LIBUSB_ERROR_NOT_FOUND;
        failure = {};
        scan([&](std::size_t index, const DeviceKey& key, libusb_device* d) {
            if (out || !match(index, key))
                return;
            auto p = physical(key);
            if (p->acquire(d, error)) {
                out = make(std::move(p));
                return;
            }
            libusb_device_descriptor desc{};
            libusb_get_device_descriptor(d, &desc);
            failure.place = key.place();
            failure.node = key.node();
            failure.vendor = desc.idVendor;
            failure.product = desc.idProduct;
        });
        if (!out && !failure.place.empty() && error == 0)
            error = LIBUSB_ERROR_NO_DEVICE;  // it went meanwhile
        if (!out && !failure.place.empty())
            debug::output("usb: " + (failure.place.empty() ? std::string("no camera") : failure.place) +
                          " cannot be opened: " + libusb_strerror(static_cast<libusb_error>(error)));
        return out;
    }

    const LibusbTiming& timing() const { return timing_; }

private:
    bool isCamera(libusb_device* d) const
    {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(d, &desc) != 0)
            return false;
        return std::any_of(ids_.begin(), ids_.end(),
                           [&](const UsbId& id) { return id.vendor == desc.idVendor && id.product == desc.idProduct; });
    }

    // A notice, and the plug it is about.
    struct Change {
        DeviceNotice notice;
        DeviceKey key;
    };

    // Raises `change`; the handles of a removed plug answer "device removed"
    // from then on, and what they had in flight ends.
    void tell(const Change& change)
    {
        if (change.notice.kind == DeviceNotice::Kind::Removal) {
            std::shared_ptr<Physical> p;
            {
                std::lock_guard lock(mutex_);
                auto it = physical_.find(change.key);
                if (it != physical_.end()) {
                    p = it->second.lock();
                    physical_.erase(it);
                }
            }
            if (p)
                p->markGone();
        }
        notices_.raise(change.notice);
    }

    // On the event thread: never opens, closes or raises; it notes and queues.
    static int LIBUSB_CALL hotplugEvent(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                                        void* gate)
    {
        auto* g = static_cast<HotplugGate*>(gate);
        std::lock_guard cut(g->mutex);
        if (g->owner != nullptr)
            g->owner->hotplugged(device, event);
        return 0;  // stay registered
    }

    void hotplugged(libusb_device* device, libusb_hotplug_event event)
    {
        if (!isCamera(device))
            return;
        const DeviceKey key = keyOf(device);
        {
            std::lock_guard lock(mutex_);
            auto known = std::find(known_.begin(), known_.end(), key);
            if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
                if (known != known_.end())
                    return;
                known_.push_back(key);
                queue_.push_back({{DeviceNotice::Kind::Arrival, key.path(), kCameraInterfaceGuid1, -1}, key});
            } else {
                if (known == known_.end())
                    return;
                known_.erase(known);
                queue_.push_back({{DeviceNotice::Kind::Removal, key.path(), kCameraInterfaceGuid1, -1}, key});
            }
        }
        queued_.set();
    }

    // The notice thread: raises what the hotplug callbacks queued, in order,
    // or rescans now and then where there are none.
    void notify()
    {
        const bool polling = !hotplug_ && timing_.rescanMs > 0;
        Event* events[] = {&stop_, &queued_};
        for (;;) {
            const std::uint32_t r = Event::waitMultiple(events, false, polling ? timing_.rescanMs : kInfinite);
            if (r == kWaitObject0)
                return;
            if (r == kWaitTimeout) {
                rescan();
                continue;
            }
            std::lock_guard raise(raiseMutex_);
            for (;;) {
                Change change;
                {
                    std::lock_guard lock(mutex_);
                    if (queue_.empty())
                        break;
                    change = std::move(queue_.front());
                    queue_.pop_front();
                }
                tell(change);
            }
        }
    }

    class Own final : public OwnDriver {
    public:
        explicit Own(Impl& b) : b_(b) {}
        using OwnDriver::open;
        std::shared_ptr<OwnDriverHandle> open(int index, OpenFailure& failure) override
        {
            int error = 0;
            auto out = b_.open([&](std::size_t i, const DeviceKey&) { return static_cast<int>(i) == index; },
                               [&](std::shared_ptr<Physical> p) -> std::shared_ptr<OwnDriverHandle> {
                                   return std::make_shared<OwnHandle>(std::move(p), b_.timing());
                               },
                               error, failure);
            // As the own driver's open would say it: no such device, access
            // denied, or a sharing violation (another program has it).
            switch (out ? LIBUSB_SUCCESS : error) {
            case LIBUSB_SUCCESS: failure.code = 0; break;
            case LIBUSB_ERROR_NOT_FOUND:
            case LIBUSB_ERROR_NO_DEVICE: failure.code = kErrorFileNotFound; break;
            case LIBUSB_ERROR_ACCESS: failure.code = kErrorAccessDenied; break;
            case LIBUSB_ERROR_BUSY: failure.code = kErrorSharingViolation; break;
            default: failure.code = kErrorGenFailure; break;
            }
            return out;
        }

    private:
        Impl& b_;
    };

    class Generic final : public GenericDriver {
    public:
        explicit Generic(Impl& b) : b_(b) {}
        bool enumerationAvailable() const override { return b_.context_ != nullptr; }
        std::vector<std::string> devicePaths(const Guid& guid) override
        {
            std::vector<std::string> paths;
            if (guid == kCameraInterfaceGuid1)
                for (const DeviceKey& k : b_.scanKeys())
                    paths.push_back(k.path());
            return paths;
        }
        std::shared_ptr<GenericHandle> open(std::string_view path, std::uint32_t& error) override
        {
            int libusbError = 0;
            OpenFailure failure;
            auto out = b_.open([&](std::size_t, const DeviceKey& key) { return key.path() == path; },
                               [&](std::shared_ptr<Physical> p) -> std::shared_ptr<GenericHandle> {
                                   return std::make_shared<GenericHandleImpl>(std::move(p), b_.timing());
                               },
                               libusbError, failure);
            // No such path (or it went), not this user's to open, held by
            // another program, or no camera's interface.
            switch (out ? LIBUSB_SUCCESS : libusbError) {
            case LIBUSB_SUCCESS: error = 0; break;
            case LIBUSB_ERROR_NOT_FOUND:
            case LIBUSB_ERROR_NO_DEVICE: error = kErrorFileNotFound; break;
            case LIBUSB_ERROR_ACCESS: error = kErrorAccessDenied; break;
            case LIBUSB_ERROR_BUSY: error = kStatusExclusive; break;
            default: error = kStatusFailed; break;
            }
            return out;
        }

    private:
        Impl& b_;
    };

    const std::vector<UsbId> ids_;
    const LibusbTiming timing_;
    std::shared_ptr<Context> context_;
    bool hotplug_ = false;
    libusb_hotplug_callback_handle hotplugHandle_{};
    std::shared_ptr<HotplugGate> gate_;
    std::mutex mutex_;  // known_, physical_, queue_
    std::vector<DeviceKey> known_;
    std::map<DeviceKey, std::weak_ptr<Physical>> physical_;
    std::deque<Change> queue_;
    std::mutex raiseMutex_;  // one raiser at a time, so notices keep their order
    NoticeList notices_;
    Own own_;
    Generic generic_;
    Event queued_{Event::Reset::Auto};
    Event stop_{Event::Reset::Manual};
    Thread notifier_;
};

} // namespace

std::unique_ptr<LibusbBackend> makeLibusbBackend(std::vector<UsbId> ids, LibusbTiming timing)
{
    return std::make_unique<Impl>(std::move(ids), timing);
}

std::unique_ptr<LibusbBackend> makeLibusbBackend()
{
    return makeLibusbBackend(cameraUsbIds(builtInUsbIds(), std::getenv("ORVANE_USB_IDS")));
}

} // namespace platform::usb
