#pragma once
// Files a test makes unreadable must stay so for the code under test, also
// when the tests run as root (as CI runs them): root opens any file, by its
// capabilities CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH. Without them, root
// is held to a file's mode bits like any user (as the file's owner: a mode
// of 0 refuses it). Header-only.
//
//   HeldToFileModes   the calling thread, for the object's life (the kernel
//                     checks an open against the credentials of the thread
//                     that opens, and capabilities are per thread);
//   DropFileOverride  in a child before its exec: the program it runs, for
//                     good.
// A process that has not got them (any user but root) is held to the modes
// already, and both do nothing.
#include <cerrno>
#include <cstdint>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testing_support {

namespace file_modes_detail {

inline constexpr std::uint32_t kOverrideBits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

inline bool GetCaps(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

inline bool SetCaps(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace file_modes_detail

class HeldToFileModes {
public:
    HeldToFileModes()
    {
        using namespace file_modes_detail;
        __user_cap_data_struct data[2]{};
        if (!GetCaps(data) || (data[0].effective & kOverrideBits) == 0)
            return;
        saved_ = data[0].effective & kOverrideBits;
        data[0].effective &= ~kOverrideBits;
        if (!SetCaps(data))
            saved_ = 0;
    }
    ~HeldToFileModes()
    {
        using namespace file_modes_detail;
        __user_cap_data_struct data[2]{};
        if (saved_ == 0 || !GetCaps(data))
            return;
        data[0].effective |= saved_;
        SetCaps(data);
    }
    HeldToFileModes(const HeldToFileModes&) = delete;
    HeldToFileModes& operator=(const HeldToFileModes&) = delete;

private:
    std::uint32_t saved_ = 0;
};

// In a child before its exec (async-signal-safe): the capabilities leave
// the bounding set, so the program gets neither.
inline void DropFileOverride()
{
    const int saved = errno;
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    errno = saved;
}

} // namespace testing_support
