#pragma once
// The command window's door for Windows games under Wine: the program's end
// of the Windows clients' channel (client/windows_channel.h). It listens on
// the loopback interface, tells its port and keys only through a file in
// the session's folder, lets in only connections of this user that know
// the keys, and hands each command to the command window as sent by the
// game's own process (found from the connection's socket), so that the
// window's rules (one client, only the holder ends the link, the watchdog
// of the game's process or window) hold for Windows games as for native
// ones.
//
// One thread accepts; each game's connection is served by a thread of its
// own, so a game that stalls holds up no other, and a crowd of strangers at
// the door (each refused by the kernel's word on who owns its socket
// before a byte goes either way) costs the games' commands nothing but the
// processor time it takes.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "client/windows_channel.h"
#include "platform/messages.h"

class WindowsClientChannel {
public:
    struct Options {
        // How long a connection of this user may take for its hello.
        std::chrono::milliseconds handshakeWait{3000};
        // How long a command may wait for the command window.
        std::chrono::milliseconds commandWait = platform::kDefaultSendTimeout;
        // Games served at once; more are refused until one ends.
        std::size_t maxClients = 64;
    };

    // Serves the command window `commandWindow` (a window of this process)
    // in the current session: listens, then writes the channel file. Null,
    // having said why on the debug output, when it cannot.
    static std::unique_ptr<WindowsClientChannel> Start(platform::HWND commandWindow, Options options);
    static std::unique_ptr<WindowsClientChannel> Start(platform::HWND commandWindow)
    {
        return Start(commandWindow, Options{});
    }

    // Stops: the file goes, no one else is let in, every connection is
    // closed and every thread joined.
    ~WindowsClientChannel();
    WindowsClientChannel(const WindowsClientChannel&) = delete;
    WindowsClientChannel& operator=(const WindowsClientChannel&) = delete;

    std::uint16_t Port() const { return port_; }
    // The channel file.
    const std::string& File() const { return file_; }
    // Connections refused because another user owns them (counted, as a
    // crowd of them is told only once on the debug output).
    long Strangers() const { return strangers_.load(); }
    // Games served now.
    std::size_t Clients() const;

private:
    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    WindowsClientChannel(platform::HWND window, Options options, int listener, int wake, std::uint16_t port);
    void Accept();
    // Runs one game's connection: the hellos, then its commands.
    void Serve(Connection& connection, std::uint64_t inode);
    // The process that holds the peer's socket, after its hello; 0 when it
    // cannot be told.
    int ClientProcess(std::uint64_t inode) const;
    void ReapFinished();

    const platform::HWND window_;
    const Options options_;
    const int listener_;
    const int wake_; // an eventfd: readable once stopping
    const std::uint16_t port_;
    ovclient::channel::Contact contact_;
    std::string file_;
    std::atomic<bool> stop_{false};
    std::atomic<long> strangers_{0};
    mutable std::mutex mutex_;
    std::list<Connection> connections_;
    std::thread acceptor_;
};
