// Outside files read whole only up to a bound.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/file_read.h"
#include "testing/temp_dir.h"

namespace {

TEST(FileRead, ReadsUpToTheBoundAndRefusesTheRestUnread)
{
    testing_support::TempDir dir;
    std::ofstream(dir.file("ten"), std::ios::binary) << "0123456789";
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder"));
    const struct {
        const char* name;
        std::size_t max;
        bool read;
        const char* error;
    } cases[] = {
        {"ten", 10, true, ""},
        {"ten", 100, true, ""},
        {"ten", 9, false, "is too large: 10 bytes, at most 9 expected"},
        {"missing", 100, false, "cannot read "},
        // Neither waits for a writer nor reads a folder.
        {"fifo", 100, false, "not a regular file"},
        {"folder", 100, false, "not a regular file"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes{1, 2, 3};
        std::string error;
        EXPECT_EQ(platform::files::ReadFileLimited(dir.file(c.name), c.max, bytes, error), c.read) << c.name;
        if (c.read) {
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
        } else {
            EXPECT_TRUE(bytes.empty()) << c.name;
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_NE(error.find(dir.file(c.name).string()), std::string::npos) << error;
        }
    }
}

// Whatever stands in a file's place that is not a plain file (a FIFO with no
// writer, a socket, a device, a folder, or a link to any of them) is refused
// at once, named, and never opened for reading; a plain file and a link to
// one are opened. A link is refused itself when links are not followed.
TEST(FileRead, EveryKindButAPlainFileIsRefusedAtOnceAndNamed)
{
    testing_support::TempDir dir;
    std::ofstream(dir.file("plain"), std::ios::binary) << "plain";
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string socketPath = dir.file("socket").string();
    ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::filesystem::create_directory(dir.file("folder"));
    // A device node of its own where this user may make one (root);
    // elsewhere a link to the system's.
    const bool node = ::mknod(dir.file("device").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
    if (!node)
        std::filesystem::create_symlink("/dev/zero", dir.file("device"));
    for (const char* target : {"plain", "fifo", "socket", "folder", "device"})
        std::filesystem::create_symlink(dir.file(target), dir.file(std::string("link-to-") + target));
    std::filesystem::create_symlink(dir.file("nothing"), dir.file("dangling"));

    const struct {
        const char* name;
        bool opens;
        const char* said;
    } cases[] = {
        {"plain", true, ""},
        {"link-to-plain", true, ""},
        {"fifo", false, "a FIFO, not a regular file"},
        {"socket", false, "a socket, not a regular file"},
        {"folder", false, "a folder, not a regular file"},
        {"device", false, "a character device, not a regular file"},
        {"link-to-fifo", false, "a FIFO"},
        {"link-to-socket", false, "a socket"},
        {"link-to-folder", false, "a folder"},
        {"link-to-device", false, "a character device"},
        {"dangling", false, "No such file"},
        {"missing", false, "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir.file(c.name);
        const auto t0 = std::chrono::steady_clock::now();
        std::string error;
        const auto opened = platform::files::OpenPlainFile(file, error);
        std::string checkError;
        const bool checked = platform::files::CheckPlainFile(file, checkError);
        std::vector<std::uint8_t> bytes;
        std::string readError;
        const bool read = platform::files::ReadFileLimited(file, 100, bytes, readError);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1)) << "it waited";
        EXPECT_EQ(opened.has_value(), c.opens);
        EXPECT_EQ(checked, c.opens);
        EXPECT_EQ(read, c.opens);
        if (c.opens) {
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "plain");
            EXPECT_EQ(opened->size(), 5);
        } else {
            for (const std::string& e : {error, checkError, readError}) {
                EXPECT_NE(e.find("cannot read " + file.string()), std::string::npos) << e;
                EXPECT_NE(e.find(c.said), std::string::npos) << e;
            }
        }
    }
    // Links not followed: a link is refused itself, a plain file opens.
    std::string error;
    EXPECT_TRUE(platform::files::OpenPlainFile(dir.file("plain"), error, {.write = true, .followLinks = false}));
    EXPECT_FALSE(platform::files::OpenPlainFile(dir.file("link-to-plain"), error, {.followLinks = false}));
    EXPECT_NE(error.find("a symbolic link"), std::string::npos) << error;
    ::close(listener);
}

} // namespace
