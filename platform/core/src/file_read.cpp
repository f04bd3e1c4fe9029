#include "platform/file_read.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace platform::files {

namespace {

// What a file that is not a plain file is, in words.
std::string kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "not a file";
}

std::string cannot(const std::filesystem::path& file, int error)
{
    return "cannot read " + file.string() + ": " + std::strerror(error);
}

std::string notPlain(const std::filesystem::path& file, mode_t mode)
{
    return "cannot read " + file.string() + ": it is " + kindOf(mode) + ", not a regular file";
}

// A path-only descriptor of the file when it is a plain file, else -1 with
// the reason: opens nothing, so it never waits.
int look(const std::filesystem::path& file, bool followLinks, struct stat& st, std::string& error)
{
    const int flags = O_PATH | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    platform::UniqueFd fd(::open(file.c_str(), flags));
    if (fd.get() < 0) {
        error = cannot(file, errno);
        return -1;
    }
    if (::fstat(fd.get(), &st) != 0) {
        error = cannot(file, errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = notPlain(file, st.st_mode);
        return -1;
    }
    return fd.release();
}

} // namespace

PlainFile::PlainFile(PlainFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), device_(other.device_), inode_(other.inode_)
{
}

PlainFile& PlainFile::operator=(PlainFile&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

PlainFile::~PlainFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int PlainFile::release() { return std::exchange(fd_, -1); }

std::optional<PlainFile> OpenPlainFile(const std::filesystem::path& file, std::string& error, OpenOptions options)
{
    struct stat seen {};
    const platform::UniqueFd path(look(file, options.followLinks, seen, error));
    if (path.get() < 0)
        return std::nullopt;
    // The file looked at is the file opened: its path descriptor, opened
    // again. Non-blocking all the same (it changes nothing for a plain file).
    const int access = (options.write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", path.get());
    int fd = ::open(self, access);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        // Without /proc: the path once more, and the same file or nothing.
        fd = ::open(file.c_str(), access | (options.followLinks ? 0 : O_NOFOLLOW));
    }
    if (fd < 0) {
        error = cannot(file, errno);
        return std::nullopt;
    }
    platform::UniqueFd opened(fd);
    struct stat st {};
    if (::fstat(opened.get(), &st) != 0) {
        error = cannot(file, errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = notPlain(file, st.st_mode);
        return std::nullopt;
    }
    if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) {
        error = "cannot read " + file.string() + ": it was replaced while it was opened";
        return std::nullopt;
    }
    PlainFile out;
    out.fd_ = opened.release();
    out.size_ = static_cast<std::int64_t>(st.st_size);
    out.device_ = st.st_dev;
    out.inode_ = st.st_ino;
    return out;
}

bool CheckPlainFile(const std::filesystem::path& file, std::string& error, dev_t* device, ino_t* inode)
{
    struct stat st {};
    const platform::UniqueFd path(look(file, true, st, error));
    if (path.get() < 0)
        return false;
    // Readable by this process (the loader will open it for reading).
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", path.get());
    if (::access(self, R_OK) != 0 && errno == EACCES) {
        error = cannot(file, EACCES);
        return false;
    }
    if (device != nullptr)
        *device = st.st_dev;
    if (inode != nullptr)
        *inode = st.st_ino;
    return true;
}

bool ReadAll(const PlainFile& file, const std::filesystem::path& name, std::size_t maxBytes,
             std::vector<std::uint8_t>& bytes, std::string& error)
{
    bytes.clear();
    const auto fail = [&](std::string why) {
        bytes.clear();
        error = std::move(why);
        return false;
    };
    if (file.fd() < 0)
        return fail(cannot(name, EBADF));
    // The size is taken from the file that was opened, so what is measured
    // is what is read.
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0)
        return fail(cannot(name, errno));
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes)
        return fail(name.string() + " is too large: " + std::to_string(st.st_size) + " bytes, at most " +
                    std::to_string(maxBytes) + " expected");
    // One byte more than the size says, to see a file that grew meanwhile.
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(file.fd(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(cannot(name, errno));
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (done > maxBytes)
        return fail(name.string() + " is too large: it grew past " + std::to_string(maxBytes) + " bytes");
    bytes.resize(done);
    return true;
}

bool ReadFileLimited(const std::filesystem::path& file, std::size_t maxBytes, std::vector<std::uint8_t>& bytes,
                     std::string& error)
{
    bytes.clear();
    const std::optional<PlainFile> opened = OpenPlainFile(file, error);
    return opened && ReadAll(*opened, file, maxBytes, bytes, error);
}

} // namespace platform::files
