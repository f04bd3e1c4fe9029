#include "usbfs_device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace usb_bed {

namespace {

using namespace std::chrono_literals;

// What a kernel of today offers; bulk scatter-gather makes libusb submit a
// transfer of any size as one URB.
constexpr std::uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

constexpr std::size_t kPage = 4096;  // a FIFO's unit of room

std::size_t ArgumentSize(unsigned long request)
{
    return (request >> _IOC_SIZESHIFT) & ((1u << _IOC_SIZEBITS) - 1);
}

// The client memory the ioctl's argument points to (a new reference), or null.
UMockdevIoctlData* Resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length)
{
    GError* error = nullptr;
    UMockdevIoctlData* out = umockdev_ioctl_data_resolve(data, offset, length, &error);
    if (error != nullptr)
        g_error_free(error);
    return out;
}

unsigned ReadUnsigned(UMockdevIoctlData* arg)
{
    unsigned value = 0;
    if (UMockdevIoctlData* d = Resolve(arg, 0, sizeof value)) {
        std::memcpy(&value, d->data, sizeof value);
        g_object_unref(d);
    }
    return value;
}

void Complete(UMockdevIoctlClient* client, long result, int error = 0)
{
    umockdev_ioctl_client_complete(client, result, error);
}

} // namespace

UsbfsDevice::UsbfsDevice(std::shared_ptr<simcam::Device> device, int devnum, std::vector<std::uint8_t> inEndpoints,
                         std::uint16_t maxPacket, std::function<void(int)> setConfiguration,
                         const std::string& node)
    : device_(std::move(device)), devnum_(devnum), maxPacket_(maxPacket),
      setConfiguration_(std::move(setConfiguration))
{
    ::mkfifo(node.c_str(), 0600);
    node_ = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    {
        std::lock_guard lock(mutex_);
        updateNodeLocked();
    }
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbfsDevice::onIoctl), this);
    g_signal_connect(handler_, "client-connected", G_CALLBACK(&UsbfsDevice::onConnected), this);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(&UsbfsDevice::onVanished), this);
    for (std::size_t i = 0; i < inEndpoints.size(); ++i) {
        Endpoint& e = endpoints_[inEndpoints[i]];
        e.path = i == 0 ? simcam::Path::Reply : simcam::Path::Image;
        e.token.plug = device_->plug();
    }
    for (auto& [ep, e] : endpoints_)
        e.pump = std::thread([this, address = ep] { pump(address); });
}

UsbfsDevice::~UsbfsDevice()
{
    stop();
    for (auto& urb : done_)
        g_object_unref(urb->data);
    for (auto& [ep, e] : endpoints_)
        for (auto& urb : e.pending)
            g_object_unref(urb->data);
    g_object_unref(handler_);
    if (node_ >= 0)
        ::close(node_);
}

void UsbfsDevice::stop()
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
        for (auto& [ep, e] : endpoints_)
            e.token.closed.store(true);
    }
    changed_.notify_all();
    device_->wakeReaders();
    for (auto& [ep, e] : endpoints_)
        if (e.pump.joinable())
            e.pump.join();
}

void UsbfsDevice::unplug()
{
    {
        std::lock_guard lock(mutex_);
        if (gone_)
            return;
        gone_ = true;
        for (auto& [ep, e] : endpoints_) {
            e.token.closed.store(true);
            e.serving.reset();
            while (!e.pending.empty()) {
                auto urb = e.pending.front();
                e.pending.pop_front();
                urb->actual = 0;
                finishLocked(urb, -ESHUTDOWN);
            }
        }
        updateNodeLocked();
    }
    changed_.notify_all();
    device_->wakeReaders();
}

bool UsbfsDevice::gone() const
{
    std::lock_guard lock(mutex_);
    return gone_;
}

void UsbfsDevice::setBusyClaim(bool on)
{
    std::lock_guard lock(mutex_);
    busyClaim_ = on;
}

void UsbfsDevice::inject(std::uint8_t ep, Fault fault)
{
    {
        std::lock_guard lock(mutex_);
        endpoints_[ep].faults.push_back(fault);  // OUT endpoints get an entry without a pump
    }
    changed_.notify_all();
}

void UsbfsDevice::holdOnWire(std::uint8_t ep, int bytes, int ms)
{
    std::lock_guard lock(mutex_);
    Endpoint& e = endpoints_[ep];
    e.wireBytes = bytes;
    e.wireMs = ms;
}

Counters UsbfsDevice::counters() const
{
    std::lock_guard lock(mutex_);
    return counters_;
}

void UsbfsDevice::finishLocked(const std::shared_ptr<Urb>& urb, int status)
{
    urb->status = status;
    done_.push_back(urb);
    updateNodeLocked();
    changed_.notify_all();
}

void UsbfsDevice::updateNodeLocked()
{
    if (node_ < 0)
        return;
    // Also once the device is gone, only while URBs wait: a kernel then
    // reports POLLERR, which libusb stops polling at, where a FIFO would stay
    // writable and keep libusb reaping without pause.
    const bool writable = !done_.empty();
    static const std::uint8_t page[kPage] = {};
    if (writable && !nodeWritable_) {
        std::uint8_t buffer[kPage];
        nodeWritable_ = ::read(node_, buffer, sizeof buffer) > 0;
    } else if (!writable && nodeWritable_) {
        // Full to the last page: no room, so a poll for writing waits.
        while (::write(node_, page, sizeof page) > 0) {
        }
        nodeWritable_ = false;
    }
}

bool UsbfsDevice::takeFaultLocked(Endpoint& e, int& status)
{
    if (e.halted) {
        status = -EPIPE;
        return true;
    }
    if (e.faults.empty())
        return false;
    const Fault f = e.faults.front();
    e.faults.pop_front();
    switch (f) {
    case Fault::Stall:
        e.halted = true;
        status = -EPIPE;
        break;
    case Fault::Babble:
        status = -EOVERFLOW;
        break;
    case Fault::BusError:
        status = -EPROTO;
        break;
    }
    return true;
}

gboolean UsbfsDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
{
    static_cast<UsbfsDevice*>(self)->handle(client);
    return TRUE;
}

void UsbfsDevice::onConnected(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer self)
{
    auto* me = static_cast<UsbfsDevice*>(self);
    std::lock_guard lock(me->mutex_);
    ++me->counters_.clients;
}

void UsbfsDevice::onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
{
    auto* me = static_cast<UsbfsDevice*>(self);
    std::vector<std::shared_ptr<Urb>> dropped;
    {
        std::lock_guard lock(me->mutex_);
        --me->counters_.clients;
        me->claimed_.erase(client);
        // A closed descriptor's URBs go with it, as the kernel kills them.
        for (auto& [ep, e] : me->endpoints_) {
            for (auto it = e.pending.begin(); it != e.pending.end();) {
                if ((*it)->client == client) {
                    if (e.serving == *it) {
                        e.serving.reset();
                        e.token.cancels.fetch_add(1);
                    }
                    dropped.push_back(*it);
                    it = e.pending.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto it = me->done_.begin(); it != me->done_.end();) {
            if ((*it)->client == client) {
                dropped.push_back(*it);
                it = me->done_.erase(it);
            } else {
                ++it;
            }
        }
        me->updateNodeLocked();
    }
    me->changed_.notify_all();
    me->device_->wakeReaders();
    for (auto& urb : dropped)
        g_object_unref(urb->data);
}

void UsbfsDevice::handle(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const std::size_t size = ArgumentSize(request);

    if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
        reap(client, arg, size);
        return;
    }
    if (gone()) {
        Complete(client, -1, ENODEV);
        return;
    }
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES:
        if (UMockdevIoctlData* d = Resolve(arg, 0, size)) {
            std::memcpy(d->data, &kCapabilities, sizeof kCapabilities);
            g_object_unref(d);
        }
        Complete(client, 0);
        return;
    case USBDEVFS_SUBMITURB:
        submit(client, arg, size);
        return;
    case USBDEVFS_DISCARDURB:
        discard(client, arg);
        return;
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM: {
        // Both start with the interface number.
        const unsigned iface = ReadUnsigned(arg);
        std::lock_guard lock(mutex_);
        bool taken = busyClaim_;
        for (const auto& [other, set] : claimed_)
            taken = taken || (other != client && set.count(iface) > 0);
        if (taken) {
            ++counters_.refusedClaims;
            Complete(client, -1, EBUSY);
            return;
        }
        claimed_[client].insert(iface);
        ++counters_.claims;
        Complete(client, 0);
        return;
    }
    case USBDEVFS_RELEASEINTERFACE: {
        const unsigned iface = ReadUnsigned(arg);
        std::lock_guard lock(mutex_);
        claimed_[client].erase(iface);
        Complete(client, 0);
        return;
    }
    case USBDEVFS_CLEAR_HALT: {
        const unsigned ep = ReadUnsigned(arg);
        {
            std::lock_guard lock(mutex_);
            auto it = endpoints_.find(static_cast<std::uint8_t>(ep));
            if (it != endpoints_.end())
                it->second.halted = false;
            ++counters_.clearHalts;
        }
        changed_.notify_all();
        Complete(client, 0);
        return;
    }
    case USBDEVFS_SETCONFIGURATION: {
        const int value = static_cast<int>(ReadUnsigned(arg));
        {
            std::lock_guard lock(mutex_);
            for (const auto& [other, set] : claimed_)
                if (!set.empty()) {
                    Complete(client, -1, EBUSY);
                    return;
                }
            ++counters_.setConfigurations;
        }
        if (setConfiguration_)
            setConfiguration_(value);
        Complete(client, 0);
        return;
    }
    case USBDEVFS_CONNECTINFO:
        if (UMockdevIoctlData* d = Resolve(arg, 0, size)) {
            usbdevfs_connectinfo info{static_cast<unsigned>(devnum_), 0};
            std::memcpy(d->data, &info, sizeof info);
            g_object_unref(d);
        }
        Complete(client, 0);
        return;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
        // No kernel driver is bound.
        Complete(client, -1, ENODATA);
        return;
    case USBDEVFS_RESET:
    case USBDEVFS_RESETEP:
    case USBDEVFS_SETINTERFACE:
        Complete(client, 0);
        return;
    default:
        Complete(client, -1, ENOTTY);
        return;
    }
}

void UsbfsDevice::submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg, std::size_t size)
{
    UMockdevIoctlData* data = Resolve(arg, 0, size);
    if (data == nullptr) {
        Complete(client, -1, EFAULT);
        return;
    }
    // Kept until the reap, which writes the results back through it.
    g_object_ref(data);
    usbdevfs_urb u{};
    std::memcpy(&u, data->data, sizeof u);
    auto urb = std::make_shared<Urb>();
    urb->data = data;
    urb->client = client;
    urb->address = data->client_addr;
    urb->type = u.type;
    urb->endpoint = u.endpoint;
    urb->length = u.buffer_length;

    if (u.type == USBDEVFS_URB_TYPE_CONTROL || u.type == USBDEVFS_URB_TYPE_ISO) {
        // The camera needs no control requests of its own: they stall.
        std::lock_guard lock(mutex_);
        finishLocked(urb, -EPIPE);
        g_object_unref(data);
        Complete(client, 0);
        return;
    }
    if (!(u.endpoint & 0x80)) {
        std::vector<std::uint8_t> frame;
        if (u.buffer_length > 0) {
            if (UMockdevIoctlData* buffer = Resolve(data, offsetof(usbdevfs_urb, buffer), u.buffer_length)) {
                frame.assign(buffer->data, buffer->data + buffer->data_len);
                g_object_unref(buffer);
            }
        }
        int status = 0;
        {
            std::lock_guard lock(mutex_);
            ++counters_.submits[u.endpoint];
            auto it = endpoints_.find(u.endpoint);
            if (it != endpoints_.end() && takeFaultLocked(it->second, status))
                urb->actual = 0;
        }
        if (status == 0) {
            // A frame the camera does not take (it stalls its writes) stalls.
            status = device_->write(frame) ? 0 : -EPIPE;
            urb->actual = status == 0 ? u.buffer_length : 0;
        }
        std::lock_guard lock(mutex_);
        finishLocked(urb, status);
        g_object_unref(data);
        Complete(client, 0);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Checked with the queueing, under one lock: an unplug finishes every
        // URB pending then, and none may come after it.
        const int error = gone_ ? ENODEV : 0;
        auto it = endpoints_.find(u.endpoint);
        if (error != 0 || it == endpoints_.end() || it->second.pump.get_id() == std::thread::id()) {
            g_object_unref(data);
            g_object_unref(data);
            Complete(client, -1, error != 0 ? error : ENOENT);
            return;
        }
        ++counters_.submits[u.endpoint];
        it->second.pending.push_back(urb);
    }
    g_object_unref(data);  // the URB holds its own reference
    changed_.notify_all();
    Complete(client, 0);
}

void UsbfsDevice::reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg, std::size_t size)
{
    std::shared_ptr<Urb> urb;
    bool gone = false;
    {
        // libusb reaps without blocking, once poll() finds the node
        // writable; a blocking reap is answered alike.
        std::lock_guard lock(mutex_);
        auto it = std::find_if(done_.begin(), done_.end(), [&](const auto& u) { return u->client == client; });
        if (it != done_.end()) {
            urb = *it;
            done_.erase(it);
            updateNodeLocked();
        }
        gone = gone_;
    }
    if (!urb) {
        Complete(client, -1, gone ? ENODEV : EAGAIN);
        return;
    }
    UMockdevIoctlData* slot = Resolve(arg, 0, size);
    if (slot == nullptr) {
        g_object_unref(urb->data);
        Complete(client, -1, EFAULT);
        return;
    }
    const bool in = (urb->endpoint & 0x80) != 0 && urb->type != USBDEVFS_URB_TYPE_CONTROL;
    const int actual = in ? std::min<int>(urb->actual, static_cast<int>(urb->payload.size())) : urb->actual;
    if (in && actual > 0) {
        // Only the bytes that came: resolving the whole buffer would copy it
        // from the client and back.
        if (UMockdevIoctlData* buffer = Resolve(urb->data, offsetof(usbdevfs_urb, buffer), actual)) {
            std::memcpy(buffer->data, urb->payload.data(), static_cast<std::size_t>(actual));
            g_object_unref(buffer);
        }
    }
    usbdevfs_urb u{};
    std::memcpy(&u, urb->data->data, sizeof u);
    u.status = urb->status;
    u.actual_length = actual;
    // The buffer pointer stays as resolve left it; only the results change.
    std::memcpy(urb->data->data + offsetof(usbdevfs_urb, status), &u.status, sizeof u.status);
    std::memcpy(urb->data->data + offsetof(usbdevfs_urb, actual_length), &u.actual_length, sizeof u.actual_length);
    umockdev_ioctl_data_set_ptr(slot, 0, urb->data);
    g_object_unref(slot);
    g_object_unref(urb->data);
    Complete(client, 0);
}

void UsbfsDevice::discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    unsigned long address = 0;
    std::memcpy(&address, arg->data, sizeof address);
    bool found = false;
    {
        std::lock_guard lock(mutex_);
        for (auto& [ep, e] : endpoints_) {
            auto it = std::find_if(e.pending.begin(), e.pending.end(),
                                   [&](const auto& u) { return u->client == client && u->address == address; });
            if (it == e.pending.end())
                continue;
            auto urb = *it;
            e.pending.erase(it);
            if (e.serving == urb) {
                e.serving.reset();
                e.token.cancels.fetch_add(1);
            }
            if (urb->onWire > 0) {
                // Cut in the middle of a packet: the rest comes on the next URB.
                e.tail.assign(urb->payload.begin() + urb->onWire, urb->payload.end());
                urb->payload.resize(static_cast<std::size_t>(urb->onWire));
                urb->actual = urb->onWire;
            } else {
                urb->actual = 0;
            }
            ++counters_.discards;
            finishLocked(urb, -ENOENT);
            found = true;
            break;
        }
    }
    if (found)
        device_->wakeReaders();
    Complete(client, found ? 0 : -1, found ? 0 : EINVAL);
}

void UsbfsDevice::pump(std::uint8_t ep)
{
    std::vector<std::uint8_t> scratch;
    std::unique_lock lock(mutex_);
    Endpoint& e = endpoints_[ep];
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || gone_ || !e.pending.empty(); });
        if (stopping_ || gone_)
            return;
        auto urb = e.pending.front();
        int status = 0;
        if (takeFaultLocked(e, status)) {
            e.pending.pop_front();
            urb->actual = 0;
            finishLocked(urb, status);
            continue;
        }
        if (!e.tail.empty() || !e.held.empty()) {
            // What is left on the wire, or taken from the camera for a URB
            // that went, comes first.
            auto& bytes = !e.tail.empty() ? e.tail : e.held;
            e.pending.pop_front();
            urb->payload.assign(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), urb->length));
            urb->actual = static_cast<int>(urb->payload.size());
            bytes.clear();
            finishLocked(urb, 0);
            continue;
        }
        e.serving = urb;
        const std::uint64_t seen = e.token.cancels.load();
        scratch.resize(static_cast<std::size_t>(std::max(urb->length, 0)));
        lock.unlock();
        std::uint32_t got = 0;
        const bool ok = device_->read(e.path, scratch, got, e.token, seen);
        lock.lock();
        if (stopping_ || gone_)
            return;
        if (e.serving != urb) {
            // Discarded while the camera was asked: a packet it gave waits
            // for the next URB.
            if (ok)
                e.held.assign(scratch.begin(), scratch.begin() + got);
            continue;
        }
        e.serving.reset();
        if (!ok) {
            // A failed read of the camera is a transfer error on the bus.
            e.pending.pop_front();
            urb->actual = 0;
            finishLocked(urb, -EPROTO);
            continue;
        }
        urb->payload.assign(scratch.begin(), scratch.begin() + got);
        if (e.wireBytes > 0 && static_cast<int>(got) > e.wireBytes) {
            // Half on the wire: whole after the hold, unless discarded first.
            urb->onWire = e.wireBytes;
            const auto hold = std::chrono::milliseconds(e.wireMs);
            e.wireBytes = 0;
            e.serving = urb;
            changed_.wait_for(lock, hold, [&] { return stopping_ || gone_ || e.serving != urb; });
            if (stopping_ || gone_)
                return;
            if (e.serving != urb)
                continue;  // the discard finished it
            e.serving.reset();
            urb->onWire = 0;
        }
        e.pending.pop_front();
        urb->actual = static_cast<int>(got);
        finishLocked(urb, 0);
    }
}

} // namespace usb_bed
