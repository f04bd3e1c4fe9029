#include "views/game_details.h"

#include <algorithm>
#include <cstring>
#include <numbers>
#include <string_view>

using namespace views;
using namespace platform::linalg;

namespace {

constexpr std::uint32_t kCaveOffset = 0xCE3D;
constexpr std::uint32_t kOffsetsOffset = 0xCFEE;
constexpr std::uint32_t kViewOffset = 0x1C05C;

using Bytes = std::vector<std::uint8_t>;

const Bytes kSite{0xFF, 0x92, 0x18, 0x01, 0x00, 0x00, 0x8D, 0x44, 0x24, 0x08, 0x50};

// Base and extent of a module, found by file name without case: a native
// library or a game's Windows image under Wine (whose extent its headers
// give). A module above 4 GB is out of the game's reach (its pointers are
// 32 bits wide).
CFS2004::Module findModule(platform::ProcessHandle& process, std::string_view name)
{
    const auto module = platform::findMappedModule(process, name);
    if (!module || module->size == 0 || module->base + module->size > 0x100000000ull)
        return {};
    return {static_cast<std::uint32_t>(module->base), static_cast<std::uint32_t>(module->size)};
}

constexpr std::uint32_t kSupportedSite = 0x2686;

// E9 and the distance from behind it to `to`.
void putJump(Bytes& out, std::uint32_t at, std::uint32_t to)
{
    const std::uint32_t distance = to - (at + 5);
    out.push_back(0xE9);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(distance >> (8 * i)));
}

// The cave for a window.dll at `base` whose site is at `site`: it adds the
// three floats at base + 0xCFEE to the eye (doubles on the stack), makes the
// call it replaced, and jumps back behind the site. Its float addresses take
// the module's high 16 bits (modules lie on 64 KB boundaries).
Bytes fs2004Cave(std::uint32_t base, std::uint32_t site)
{
    const std::uint8_t h0 = static_cast<std::uint8_t>(base >> 16), h1 = static_cast<std::uint8_t>(base >> 24);
    Bytes cave{0x90, 0x90, 0x90, 0x90, 0x90};
    const std::uint8_t low[3] = {0xEE, 0xF2, 0xF6};
    const std::uint8_t stack[3] = {0x10, 0x18, 0x20};
    for (int i = 0; i < 3; ++i) {
        const Bytes step{0xDD, 0x44, 0x24, stack[i], 0xD8, 0x05, low[i], 0xCF, h0, h1, 0xDD, 0x5C, 0x24, stack[i]};
        cave.insert(cave.end(), step.begin(), step.end());
    }
    const Bytes call{0xFF, 0x92, 0x18, 0x01, 0x00, 0x00};
    cave.insert(cave.end(), call.begin(), call.end());
    const std::uint32_t caveAddress = base + kCaveOffset;
    putJump(cave, caveAddress + static_cast<std::uint32_t>(cave.size()), site + static_cast<std::uint32_t>(call.size()));
    return cave;
}

bool isVirtualCockpit(const std::array<char, 19>& text)
{
    static const std::string_view names[] = {
        "VIRTUAL COCKPIT", "VIRTUELLES COCKPIT", "COCKPIT VIRTUEL", "CABINA VIRTUAL", "ABITACOLO VIRTUALE",
        "\x89\xBC\x91\x7A\x83\x52\x83\x62\x83\x4E\x83\x73\x83\x62\x83\x67",
    };
    const std::string_view view(text.data(), text.size());
    return std::any_of(std::begin(names), std::end(names), [&](std::string_view n) { return view.starts_with(n); });
}

} // namespace

void CFS2004::Prepare(std::uint32_t pid)
{
    site_ = 0;
    auto process = system_.open(static_cast<int>(pid));
    if (!process)
        return;
    window_ = findModule(*process, "window.dll");
    controls_ = findModule(*process, "controls.dll");
    if (window_.size == 0)
        return;
    // The whole image, mapping by mapping: under Wine most of it is
    // anonymous memory the sections were read into, and pages between them
    // may be unreadable.
    const std::uint64_t low = window_.base, high = low + window_.size;
    Bytes image(window_.size, 0);
    for (const auto& r : process->regions()) {
        const std::uint64_t from = std::max(r.start, low), to = std::min(r.end, high);
        if (from >= to || !r.readable)
            continue;
        process->read(from, std::span(image).subspan(from - low, to - from));
    }
    auto at = std::search(image.begin(), image.end(), kSite.begin(), kSite.end());
    if (at != image.end())
        site_ = window_.base + static_cast<std::uint32_t>(at - image.begin());
}

std::uint32_t CFS2004::findView(CProcessPoker& poker, bool& cockpit, std::uint32_t& camera)
{
    cockpit = false;
    camera = 0;
    std::uint32_t holder = 0, view = 0, text = 0;
    std::array<char, 19> name{};
    if (!poker.ReadValue(controls_.base + kViewOffset, holder) || !poker.ReadValue(holder + 0x118C, view) ||
        !poker.ReadValue(view, text) || !poker.Read(name.data(), text, static_cast<std::uint32_t>(name.size())) ||
        !poker.ReadValue(view + 24, camera))
        return kReadFailed;
    cockpit = isVirtualCockpit(name);
    return kWriteOk;
}

std::uint32_t CFS2004::Update(CProcessPoker* poker, const OVPosePacket* record)
{
    poker_ = poker;
    const float offsets[3] = {-posX(*record) * kPosition, posY(*record) * kPosition, -posZ(*record) * kPosition};
    bool offsetsWritten = false;
    if (!patched_) {
        Bytes site(kSite.size());
        if (site_ == 0 || !poker->Read(site.data(), site_, static_cast<std::uint32_t>(site.size())))
            return kReadFailed;
        if (site != kSite)
            return kCodeDiffers;
        const std::uint32_t caveAddress = window_.base + kCaveOffset;
        const Bytes cave = fs2004Cave(window_.base, site_);
        Bytes area(cave.size());
        if (!poker->Read(area.data(), caveAddress, static_cast<std::uint32_t>(area.size())))
            return kReadFailed;
        if (std::any_of(area.begin(), area.end(), [](std::uint8_t b) { return b != 0; }))
            return kWriteFailed;
        bool cockpit = false;
        std::uint32_t camera = 0;
        if (findView(*poker, cockpit, camera) != kWriteOk)
            return kReadFailed;
        // The three floats the cave adds are the game's bytes too, put back
        // with the rest when the session ends. They are in place before the
        // jump goes in (the head's offsets in a virtual cockpit, none
        // elsewhere), and come back last, after the jump and the cave.
        const float none[3] = {0, 0, 0};
        if (!poker->Remember(window_.base + kOffsetsOffset, 12))
            return kReadFailed;
        if (!poker->Write(cockpit ? offsets : none, window_.base + kOffsetsOffset, 12))
            return kWriteFailed;
        // The call the cave makes returns into it, to its jump back.
        if (!poker->Remember(caveAddress, static_cast<std::uint32_t>(cave.size()), CProcessPoker::Code::Cave,
                             {caveAddress + static_cast<std::uint32_t>(cave.size()) - 5}))
            return kReadFailed;
        if (!poker->Write(cave.data(), caveAddress, static_cast<std::uint32_t>(cave.size())) ||
            !poker->MakeExecutable(caveAddress, static_cast<std::uint32_t>(cave.size())))
            return kWriteFailed;
        const Bytes jump = fs2004Jump(window_.base, site_);
        if (!poker->Remember(site_, static_cast<std::uint32_t>(jump.size()), CProcessPoker::Code::Site))
            return kReadFailed;
        if (!poker->WriteCode(jump.data(), site_, static_cast<std::uint32_t>(jump.size())))
            return kWriteFailed;
        patched_ = true;
        offsetsWritten = true;
    }
    bool cockpit = false;
    std::uint32_t camera = 0;
    if (findView(*poker, cockpit, camera) != kWriteOk)
        return kReadFailed;
    if (!cockpit)
        return kWriteOk;
    if (!offsetsWritten && !poker->Write(offsets, window_.base + kOffsetsOffset, sizeof offsets))
        return kWriteFailed;
    if (original_.address != camera) {
        // A camera of the game's first written now: its matrix is kept.
        original_ = {camera, Bytes(64)};
        if (!poker->Read(original_.bytes.data(), camera + 80, 64))
            original_ = {};
    }
    const Matrix m = MatrixRotationZ(roll(*record) * kS * kPi) *
                     (MatrixRotationX(pitch(*record) * kS * kPi) * MatrixRotationY(yaw(*record) * kS * -kPi));
    if (!poker->Write(m.m.data(), camera + 80, sizeof m.m))
        return kWriteFailed;
    return kWriteOk;
}

void CFS2004::OnStop()
{
    bool cockpit = false;
    std::uint32_t camera = 0;
    if (poker_ && original_.address != 0 && findView(*poker_, cockpit, camera) == kWriteOk &&
        camera == original_.address)
        poker_->Write(original_.bytes.data(), camera + 80, static_cast<std::uint32_t>(original_.bytes.size()));
    original_ = {};
    poker_ = nullptr;
}

std::vector<std::uint8_t> fs2004CaveImage(std::uint32_t windowBase, std::uint32_t site)
{
    return fs2004Cave(windowBase, site != 0 ? site : windowBase + kSupportedSite);
}

std::vector<std::uint8_t> fs2004Jump(std::uint32_t windowBase, std::uint32_t site)
{
    Bytes jump;
    putJump(jump, site, windowBase + kCaveOffset);
    jump.push_back(0x90);
    return jump;
}
