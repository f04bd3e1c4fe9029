#pragma once
// One plug of a simulated camera as a USB device node: the usbdevfs ioctls
// libusb issues (claims, URB submit, reap and discard, clear-halt, set
// configuration) answered on umockdev's worker thread, with the camera's
// side served by a simcam::Device: an OUT URB is a frame written to it, an
// IN URB on the reply or image endpoint is filled with the next reply or
// packet by a pump thread of that endpoint. A replug is a new UsbfsDevice
// (a new device number) over the same simcam::Device.
//
// Faults: unplug (pending URBs end with -ESHUTDOWN, later ioctls but the
// reap fail with ENODEV), a stalled endpoint (-EPIPE until CLEAR_HALT),
// babble (-EOVERFLOW) and a bus error (-EPROTO) on the next URB of an
// endpoint, a busy claim (EBUSY), and a packet held half on the wire (its
// first bytes arrive, the rest later: a discard then ends the URB with
// those bytes and the rest comes first on the next URB, as on a real bus).
//
// The device node is a FIFO that the bed keeps full, so that it polls
// writable (what libusb waits for) only while a URB waits for its reap:
// libusb's event loop then sleeps in poll() as it does on a real kernel,
// rather than asking for URBs without pause.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <umockdev.h>

#include "simcam/device.h"

namespace usb_bed {

enum class Fault { Stall, Babble, BusError };

struct Counters {
    std::map<int, int> submits;  // URBs submitted, by endpoint address
    int discards = 0;            // DISCARDURB calls that found their URB
    int clearHalts = 0;
    int claims = 0;              // successful claims
    int refusedClaims = 0;       // claims answered EBUSY
    int setConfigurations = 0;
    int clients = 0;             // device node opens now connected
};

class UsbfsDevice {
public:
    // `inEndpoints`: the IN endpoint addresses, first the reply endpoint,
    // then the image endpoint (if any). `setConfiguration` is told each
    // configuration value a client sets (the sysfs attribute follows it).
    // `node`: the device node the clients open and poll, a FIFO made here.
    UsbfsDevice(std::shared_ptr<simcam::Device> device, int devnum, std::vector<std::uint8_t> inEndpoints,
                std::uint16_t maxPacket, std::function<void(int)> setConfiguration, const std::string& node);
    ~UsbfsDevice();
    UsbfsDevice(const UsbfsDevice&) = delete;
    UsbfsDevice& operator=(const UsbfsDevice&) = delete;

    UMockdevIoctlBase* handler() const { return handler_; }
    int devnum() const { return devnum_; }

    void unplug();
    bool gone() const;
    void setBusyClaim(bool on);
    // The next URB of `ep` fails with the fault (a stall stays until the
    // endpoint's halt is cleared).
    void inject(std::uint8_t ep, Fault fault);
    // The next packet of IN endpoint `ep`: `bytes` of it arrive at once, the
    // rest after `ms` (the URB completes whole then, unless discarded).
    void holdOnWire(std::uint8_t ep, int bytes, int ms);
    Counters counters() const;
    // Ends the pumps (before the testbed goes).
    void stop();

private:
    struct Urb {
        UMockdevIoctlData* data = nullptr;  // the client's usbdevfs_urb, kept from the submit
        UMockdevIoctlClient* client = nullptr;
        unsigned long address = 0;          // in the client
        std::uint8_t type = 0;
        std::uint8_t endpoint = 0;
        int length = 0;
        int status = 0;
        int actual = 0;
        std::vector<std::uint8_t> payload;  // IN data, copied into the client at the reap
        int onWire = 0;                     // bytes of the payload already received
    };
    struct Endpoint {
        std::deque<std::shared_ptr<Urb>> pending;  // IN URBs in submit order
        std::shared_ptr<Urb> serving;              // the one the pump reads for
        std::vector<std::uint8_t> held;            // a packet taken for a URB discarded meanwhile
        std::vector<std::uint8_t> tail;            // rest of a packet cut by a discard
        std::deque<Fault> faults;
        bool halted = false;
        int wireBytes = 0;
        int wireMs = 0;
        std::thread pump;
        simcam::ReadToken token;
        simcam::Path path = simcam::Path::Reply;
    };

    static gboolean onIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
    static void onVanished(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
    static void onConnected(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
    void handle(UMockdevIoctlClient* client);
    void submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg, std::size_t size);
    void reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg, std::size_t size);
    void discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void pump(std::uint8_t ep);
    // Under mutex_: the URB is finished and waits for its reap.
    void finishLocked(const std::shared_ptr<Urb>& urb, int status);
    // Under mutex_: the node polls writable exactly while a URB waits for
    // its reap, as a usbfs node does.
    void updateNodeLocked();
    bool takeFaultLocked(Endpoint& e, int& status);

    std::shared_ptr<simcam::Device> device_;
    const int devnum_;
    const std::uint16_t maxPacket_;
    std::function<void(int)> setConfiguration_;
    UMockdevIoctlBase* handler_ = nullptr;

    mutable std::mutex mutex_;
    std::condition_variable changed_;  // pumps: a URB came or went; reaps: one finished
    bool gone_ = false;
    bool stopping_ = false;
    bool busyClaim_ = false;
    std::map<std::uint8_t, Endpoint> endpoints_;  // IN endpoints
    std::deque<std::shared_ptr<Urb>> done_;        // finished, in finishing order
    std::map<UMockdevIoctlClient*, std::set<unsigned>> claimed_;
    Counters counters_;
    int node_ = -1;            // both ends of the node's FIFO
    bool nodeWritable_ = true;
};

} // namespace usb_bed
