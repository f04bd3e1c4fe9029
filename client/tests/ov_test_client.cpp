// A game stand-in for the tests: loads OVClient from the path in argv[1] and
// runs one command per line of standard input, answering one line each.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "client/binder.h"
#include "client/ovclient.h"
#include "platform/messages.h"
#include "platform/modules.h"
#include "platform/shared.h"
#include "platform/sync.h"

namespace {

// The client's own window, on a thread that pumps it.
class ClientWindow {
public:
    ClientWindow()
    {
        thread_ = std::thread([this] {
            hwnd_ = platform::createWindow({"TestClient", "Test client", true},
                                           [](platform::HWND, platform::UINT, platform::WPARAM, platform::LPARAM)
                                               -> platform::LRESULT { return 0; });
            ready_.set();
            platform::Msg m;
            while (platform::getMessage(m) != 0)
                platform::dispatchMessage(m);
            platform::destroyWindow(hwnd_);
        });
        ready_.wait(5000);
    }
    ~ClientWindow()
    {
        platform::postMessage(hwnd_, platform::WM_QUIT, 0, 0);
        thread_.join();
    }
    platform::HWND hwnd() const { return hwnd_; }

private:
    platform::Event ready_;
    std::atomic<platform::HWND> hwnd_{0};
    std::thread thread_;
};

// Every call a client makes, in turn, on a thread of its own, until told to
// end: the client another test stops (SIGSTOP) at random points. Before each
// call it writes the call's number (1 + its index in kChurnCalls) into the
// first word of a file the test maps, and 0 between calls, so that the test
// sees where the client was stopped. Given the library's OVPriv_ClientNotify
// it makes only pose calls: a value notified into a slot, then a read, by
// turns.
const char* const kChurnCalls[] = {"getdata", "regwin",   "profile",   "unreg",    "request", "start",
                                   "cursoron", "cursoroff", "recenter", "stop",    "notify"};
constexpr std::uint32_t kNotifyCall = 11;

class Churn {
public:
    Churn(const ovclient::ClientFunctions& api, const std::string& path, OVPriv_ClientNotify_t notify = nullptr)
        : api_(api), notify_(notify)
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            void* map = ::mmap(nullptr, sizeof(std::uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED)
                where_ = static_cast<std::uint32_t*>(map);
            ::close(fd);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Churn()
    {
        stop_ = true;
        thread_.join();
        if (where_ != nullptr)
            ::munmap(where_, sizeof(std::uint32_t));
    }
    // Calls made, and those answered with something else than expected.
    long calls() const { return calls_.load(); }
    long unexpected() const { return unexpected_.load(); }

private:
    void mark(std::uint32_t call)
    {
        if (where_ != nullptr)
            std::atomic_ref<std::uint32_t>(*where_).store(call, std::memory_order_relaxed);
    }
    void run()
    {
        if (notify_ != nullptr) {
            runPoseCalls();
            return;
        }
        // A pose read is the common call: many reads, then one command.
        constexpr int kReadsPerCommand = 400;
        std::size_t next = 1;
        OVPosePacket pose{};
        while (!stop_) {
            for (int i = 0; i < kReadsPerCommand && !stop_; ++i) {
                mark(1);
                const int r = api_.getData(&pose);
                mark(0);
                count(r == OV_OK);
            }
            const std::uint32_t call = static_cast<std::uint32_t>(next + 1);
            mark(call);
            // Another client holds the link: every command that would act
            // on it is refused, 7, and changes nothing that client sees.
            int r = 0;
            switch (next) {
            case 1: r = api_.registerWindowHandle(0); break;
            case 2: r = api_.registerProgramProfileID(2302); break;
            case 3: r = api_.unregisterWindowHandle(); break;
            case 4: r = api_.requestData(OV_AXIS_ALL); break;
            case 5: r = api_.startDataTransmission(); break;
            case 6: r = api_.startCursor(); break;
            case 7: r = api_.stopCursor(); break;
            case 8: r = api_.reCenter(); break;
            default: r = api_.stopDataTransmission(); break;
            }
            mark(0);
            count(r == OV_ALREADY_REGISTERED);
            next = next + 1 < kNotifyCall - 1 ? next + 1 : 1; // the nine commands by turns
        }
    }
    void runPoseCalls()
    {
        // Every slot a client may fill, by turns, with changing values.
        static constexpr std::uint16_t kTypes[] = {1,    2,    4,     16,    32,    64,   128, 256,
                                                   512, 1024, 2048, 4096, 8192, 16384, 32768};
        OVPosePacket pose{};
        for (std::uint32_t n = 0; !stop_; ++n) {
            mark(kNotifyCall);
            const int notified = notify_(kTypes[n % std::size(kTypes)], static_cast<std::uint16_t>(n));
            mark(0);
            count(notified == OV_OK);
            mark(1);
            const int read = api_.getData(&pose);
            mark(0);
            count(read == OV_OK);
        }
    }
    void count(bool expected)
    {
        calls_.fetch_add(1, std::memory_order_relaxed);
        if (!expected)
            unexpected_.fetch_add(1, std::memory_order_relaxed);
    }

    const ovclient::ClientFunctions& api_;
    const OVPriv_ClientNotify_t notify_;
    std::uint32_t* where_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<long> calls_{0};
    std::atomic<long> unexpected_{0};
    std::thread thread_;
};

// Reads the pose as a game does for `ms` milliseconds (a read every 0.1 ms)
// and sends a data request every 10 ms, timing each call. Answers
// "<frames> <reads> <failed reads> <slowest read us> <p99 read us>
//  <commands> <failed commands> <slowest command us>", frames counted by
// the counter's steps.
std::string Measure(const ovclient::ClientFunctions& api, long ms)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto end = start + std::chrono::milliseconds(ms);
    auto nextCommand = start;
    std::vector<double> reads;
    reads.reserve(static_cast<std::size_t>(ms) * 12 + 16);
    long frames = 0, failedReads = 0, commands = 0, failedCommands = 0;
    double slowestCommand = 0;
    int last = -1;
    OVPosePacket pose{};
    while (Clock::now() < end) {
        const auto t0 = Clock::now();
        const int r = api.getData(&pose);
        const auto t1 = Clock::now();
        reads.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        if (r != OV_OK) {
            ++failedReads;
        } else if (pose.frame != 0 && pose.frame != last) {
            if (last > 0)
                frames += (static_cast<long>(pose.frame) - last + 32766) % 32766;
            last = pose.frame;
        }
        if (t1 >= nextCommand) {
            const int c = api.requestData(OV_AXIS_ALL);
            const auto t2 = Clock::now();
            slowestCommand = std::max(slowestCommand, std::chrono::duration<double, std::micro>(t2 - t1).count());
            ++commands;
            failedCommands += c != OV_OK;
            nextCommand = t1 + std::chrono::milliseconds(10);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::sort(reads.begin(), reads.end());
    const double slowest = reads.empty() ? 0 : reads.back();
    const double p99 = reads.empty() ? 0 : reads[std::min(reads.size() - 1, reads.size() * 99 / 100)];
    std::ostringstream out;
    out << frames << ' ' << reads.size() << ' ' << failedReads << ' ' << slowest << ' ' << p99 << ' ' << commands
        << ' ' << failedCommands << ' ' << slowestCommand;
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    auto lib = platform::Module::load(argv[1]);
    if (!lib)
        return 3;
    const ovclient::ClientFunctions api = ovclient::BindFunctions(*lib);
    std::unique_ptr<ClientWindow> window;
    std::unique_ptr<platform::NamedMutex> held;
    std::unique_ptr<Churn> churn;
    std::printf("ready\n");
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        std::ostringstream out;
        long a = 0, b = 0;
        if (cmd == "window") {
            window = std::make_unique<ClientWindow>();
            out << window->hwnd();
        } else if (cmd == "close") {
            window.reset();
            out << "closed";
        } else if (cmd == "regwin") {
            platform::HWND h = window ? window->hwnd() : 0;
            if (in >> a)
                h = static_cast<platform::HWND>(a);
            out << api.registerWindowHandle(h);
        } else if (cmd == "postreg") {
            // Registers `a` by a posted command, which reaches the program
            // without its sender: the program cannot tell which process it is.
            in >> a;
            const platform::HWND server = platform::findWindow(nullptr, "Orvane");
            out << (server != 0 && platform::postMessage(server, OV_COMMAND_MESSAGE, OV_CMD_REGISTER_WINDOW,
                                                         static_cast<platform::LPARAM>(a))
                        ? "posted"
                        : "failed");
        } else if (cmd == "raw") {
            // Sends command `a` with argument `b` to the command window as
            // the library would, but without it: the answer, or "none".
            in >> a >> b;
            const platform::HWND server = platform::findWindow(nullptr, "Orvane");
            const auto answer = server != 0 ? platform::sendMessage(server, OV_COMMAND_MESSAGE,
                                                                    static_cast<platform::WPARAM>(a),
                                                                    static_cast<platform::LPARAM>(b))
                                            : std::nullopt;
            if (answer)
                out << *answer;
            else
                out << "none";
        } else if (cmd == "unreg") {
            out << api.unregisterWindowHandle();
        } else if (cmd == "profile") {
            in >> a;
            out << api.registerProgramProfileID(static_cast<std::uint16_t>(a));
        } else if (cmd == "request") {
            in >> a;
            out << api.requestData(static_cast<std::uint16_t>(a));
        } else if (cmd == "start") {
            out << api.startDataTransmission();
        } else if (cmd == "stop") {
            out << api.stopDataTransmission();
        } else if (cmd == "cursoron") {
            out << api.startCursor();
        } else if (cmd == "cursoroff") {
            out << api.stopCursor();
        } else if (cmd == "recenter") {
            out << api.reCenter();
        } else if (cmd == "getdata") {
            OVPosePacket p{};
            const int r = api.getData(&p);
            out << r << ' ' << p.status << ' ' << p.frame << ' ' << p.reserved;
            for (float v : p.value)
                out << ' ' << v;
        } else if (cmd == "version") {
            std::uint16_t v = 0xffff;
            const int r = api.queryVersion(&v);
            out << r << ' ' << v;
        } else if (cmd == "getparam") {
            in >> a;
            std::int32_t v = -99;
            const int r = api.getParameter(static_cast<std::int32_t>(a), &v);
            out << r << ' ' << v;
        } else if (cmd == "setparam") {
            in >> a >> b;
            out << api.setParameter(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b));
        } else if (cmd == "spam") {
            // Repeats a request with the given flags; counts answers other
            // than the flags themselves (the test server echoes them).
            in >> a >> b;
            long wrong = 0;
            for (long i = 0; i < b; ++i)
                if (api.requestData(static_cast<std::uint16_t>(a)) != a)
                    ++wrong;
            out << wrong;
        } else if (cmd == "rate") {
            // Sends data requests one after another for `a` ms: "<commands>
            // <failed> <p99 us> <slowest us>".
            in >> a;
            std::vector<double> us;
            long failed = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(a);
            while (std::chrono::steady_clock::now() < end) {
                const auto t0 = std::chrono::steady_clock::now();
                failed += api.requestData(OV_AXIS_ALL) != OV_OK;
                us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            }
            std::sort(us.begin(), us.end());
            out << us.size() << ' ' << failed << ' '
                << (us.empty() ? 0 : us[std::min(us.size() - 1, us.size() * 99 / 100)]) << ' '
                << (us.empty() ? 0 : us.back());
        } else if (cmd == "hold") {
            held = platform::NamedMutex::open("OVClientMutex");
            out << (held && platform::holds(held->lock(std::chrono::milliseconds(1000))) ? "held" : "failed");
        } else if (cmd == "churn") {
            std::string path;
            in >> path;
            churn = std::make_unique<Churn>(api, path);
            out << "churning";
        } else if (cmd == "notifychurn") {
            std::string path;
            in >> path;
            const auto notify = lib->function<OVPriv_ClientNotify_t>("OVPriv_ClientNotify");
            if (notify != nullptr) {
                churn = std::make_unique<Churn>(api, path, notify);
                out << "churning";
            } else {
                out << "no notify";
            }
        } else if (cmd == "unchurn") {
            if (churn)
                out << churn->calls() << ' ' << churn->unexpected();
            churn.reset();
        } else if (cmd == "measure") {
            in >> a;
            out << Measure(api, a);
        } else if (cmd == "die") {
            std::_Exit(9); // leaves whatever it holds
        } else if (cmd == "exit") {
            break;
        } else {
            out << "unknown";
        }
        std::printf("%s\n", out.str().c_str());
        std::fflush(stdout);
    }
    return 0;
}
