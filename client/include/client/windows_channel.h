#pragma once
// The command channel of the Windows client library (OVClient.dll under
// Wine), as both ends agree on it. Windows code under Wine has no AF_UNIX
// sockets and must not make Linux system calls of its own, so it cannot use
// the message layer's sockets; it talks to the main program over loopback
// TCP instead, and is let in as the message sockets let their peers in:
//
//  - The main program listens on 127.0.0.1 and writes the port and two
//    random keys into the file kFileName in the session's folder (mode 0600
//    in the 0700 folder: only the user can read it; the client reads it
//    through Wine's Z: drive).
//  - On each connection the program first asks the kernel which user owns
//    the peer's socket, and closes the connection of any other user before
//    a byte is read or written. To one of its own user it sends kServerHello
//    and the server key, so that the client knows it has the program (and
//    not whoever took the port after a program that ended); the client
//    answers kClientHello and the client key; the program finds the process
//    that holds the peer's socket (the game: Wine's server, which holds a
//    copy, is not taken) and answers kAccepted. Anything else closes the
//    connection.
//  - Then each command is a Request, answered by a Reply once the command
//    window has handled it, as sent by the game's process. A process keeps
//    one connection for all its commands; the program never writes unasked.
//
// Header only, the same for both builds; integers are little-endian.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace ovclient::channel {

// The file in the session's folder.
inline constexpr const char* kFileName = "OVClient.channel";

inline constexpr std::size_t kKeyBytes = 16;
using Key = std::array<std::uint8_t, kKeyBytes>;

inline constexpr char kServerHello[4] = {'O', 'V', 'S', '1'};
inline constexpr char kClientHello[4] = {'O', 'V', 'C', '1'};
inline constexpr char kAccepted[4] = {'O', 'V', 'A', '1'};
// A hello is its four letters and a key.
inline constexpr std::size_t kHelloBytes = 4 + kKeyBytes;

struct Request {
    std::uint32_t code;     // the command code (OV_CMD_...)
    std::uint32_t argument; // its argument; for a window registration an X11 window id or 0
};
struct Reply {
    std::int32_t result;   // the command's result
    std::uint32_t handled; // 0: the command window did not answer (the result is then 1)
};
static_assert(sizeof(Request) == 8 && sizeof(Reply) == 8);

// What the file holds.
struct Contact {
    std::uint16_t port = 0;
    Key clientKey{};
    Key serverKey{};
};

// The file's one line: "OVC1 <port> <client key> <server key>\n", keys in
// lower-case hexadecimal.
inline std::string FormatContact(const Contact& c)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "OVC1 " + std::to_string(c.port);
    for (const Key* k : {&c.clientKey, &c.serverKey}) {
        out += ' ';
        for (std::uint8_t b : *k) {
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out + "\n";
}

inline std::optional<Contact> ParseContact(std::string_view text)
{
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (!text.starts_with("OVC1 "))
        return std::nullopt;
    text.remove_prefix(5);
    Contact c;
    unsigned long port = 0;
    std::size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 5)
        port = port * 10 + static_cast<unsigned long>(text[i++] - '0');
    if (i == 0 || port == 0 || port > 65535)
        return std::nullopt;
    c.port = static_cast<std::uint16_t>(port);
    text.remove_prefix(i);
    for (Key* k : {&c.clientKey, &c.serverKey}) {
        if (text.size() < 1 + 2 * kKeyBytes || text[0] != ' ')
            return std::nullopt;
        for (std::size_t b = 0; b < kKeyBytes; ++b) {
            const int hi = digit(text[1 + 2 * b]), lo = digit(text[2 + 2 * b]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            (*k)[b] = static_cast<std::uint8_t>(hi << 4 | lo);
        }
        text.remove_prefix(1 + 2 * kKeyBytes);
    }
    if (text != "\n" && !text.empty())
        return std::nullopt;
    return c;
}

// A hello: its letters, then the key.
inline std::array<std::uint8_t, kHelloBytes> Hello(const char (&letters)[4], const Key& key)
{
    std::array<std::uint8_t, kHelloBytes> out{};
    std::memcpy(out.data(), letters, 4);
    std::memcpy(out.data() + 4, key.data(), kKeyBytes);
    return out;
}

// Whether `bytes` is the hello of `letters` and `key`. Compared in full,
// whatever differs first.
inline bool IsHello(const std::uint8_t* bytes, const char (&letters)[4], const Key& key)
{
    const auto want = Hello(letters, key);
    unsigned diff = 0;
    for (std::size_t i = 0; i < kHelloBytes; ++i)
        diff |= static_cast<unsigned>(bytes[i] ^ want[i]);
    return diff == 0;
}

} // namespace ovclient::channel
