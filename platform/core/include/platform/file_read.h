#pragma once
// Every file the suite reads (settings, profiles, the catalogue and its
// signature, language modules and libraries, models, meshes, textures,
// scenes, recordings, camera images, update files) is opened here, and only
// when it is a plain file: a FIFO, a socket, a device, a folder (or a
// symbolic link to one) in its place is refused with a message that names
// it, and nothing here ever waits. The file is first looked at through a
// path-only descriptor (O_PATH), which opens nothing: a FIFO never waits
// for a writer and a device's driver is never called. Only a plain file is
// then opened (non-blocking, through /proc/self/fd, so the file opened is
// the file looked at). Parsers are given the bytes or the checked
// descriptor, never a path to open themselves.
//
// Outside data is also refused before it is read when it is far larger than
// any real file of its kind, so that a damaged or hostile file costs a clear
// error, not the program's memory.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform::files {

// How OpenPlainFile opens.
struct OpenOptions {
    bool write = false;       // read and write (a leftover made whole again), else read only
    bool followLinks = true;  // false: a symbolic link in the file's place is refused too
};

// A plain file open for reading (or reading and writing); closed with the
// object.
class PlainFile {
public:
    PlainFile() = default;
    PlainFile(PlainFile&& other) noexcept;
    PlainFile& operator=(PlainFile&& other) noexcept;
    PlainFile(const PlainFile&) = delete;
    PlainFile& operator=(const PlainFile&) = delete;
    ~PlainFile();

    int fd() const { return fd_; }
    // Gives the descriptor up to the caller, who closes it.
    int release();
    // Its size when it was opened.
    std::int64_t size() const { return size_; }
    // Which file it is (device and inode).
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }

private:
    friend std::optional<PlainFile> OpenPlainFile(const std::filesystem::path&, std::string&, OpenOptions);
    int fd_ = -1;
    std::int64_t size_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// Opens `file` when it is a plain file, without waiting for anything.
// Otherwise nullopt, and `error` says which file and why ("cannot read ...:
// it is a FIFO, not a regular file", "cannot read ...: No such file or
// directory").
std::optional<PlainFile> OpenPlainFile(const std::filesystem::path& file, std::string& error, OpenOptions options = {});

// What OpenPlainFile would find, for a loader that must be given a path (the
// dynamic linker): true when `file` is a plain file this process may read;
// its device and inode then, to see afterwards that the file loaded is the
// file checked.
bool CheckPlainFile(const std::filesystem::path& file, std::string& error, dev_t* device = nullptr,
                    ino_t* inode = nullptr);

// Reads an open file whole from its start into `bytes` when it holds at most
// `maxBytes`; false with the reason in `error` (naming `name`) otherwise, and
// `bytes` then empty. A file that grows while it is read is refused too.
bool ReadAll(const PlainFile& file, const std::filesystem::path& name, std::size_t maxBytes,
             std::vector<std::uint8_t>& bytes, std::string& error);

// Opens `file` (OpenPlainFile) and reads it whole (ReadAll).
bool ReadFileLimited(const std::filesystem::path& file, std::size_t maxBytes, std::vector<std::uint8_t>& bytes,
                     std::string& error);

} // namespace platform::files
