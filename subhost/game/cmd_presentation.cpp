// Commands around what the player sees: message boxes, the product name
// from the version block, the opening movie; plus note and sleep.
#include <windows.h>

#include <cstring>
#include <vector>

#include "game/commands.h"
#include "game/host_image.h"
#include "game/msgbox.h"
#include "game/transcript.h"
#include "pal/pal.h"

namespace {

// Reads the running executable's own version resource on the first call only and keeps it for the
// process's life; when the size query gives zero or the read fails, the block stays empty and
// versionQuery reports block_ok as false.
std::vector<unsigned char>& ownVersionBlock()
{
    static std::vector<unsigned char> block = [] {
        char path[MAX_PATH];
        GetModuleFileNameA(nullptr, path, sizeof path);
        DWORD unused = 0;
        DWORD size = GetFileVersionInfoSizeA(path, &unused);
        std::vector<unsigned char> b(size);
        if (size && !GetFileVersionInfoA(path, 0, size, b.data()))
            b.clear();
        return b;
    }();
    return block;
}

void versionQuery(const Command& c)
{
    c.expectArgs(1, 1);
    c.allowOptions({"nobuffer", "nolen", "nullblock"});
    auto& block = ownVersionBlock();
    const std::string& sub = c.arg(0);
    // Both outputs start as a fixed pattern, so a call that leaves either one unwritten shows that
    // pattern in the event instead of a plausible zero.
    void* value = reinterpret_cast<void*>(0xAAAAAAAA);
    UINT length = 0xAAAAAAAA;
    bool noBuffer = c.option("nobuffer", 0) != 0, noLen = c.option("nolen", 0) != 0;
    // nullblock=1 hands the call a null block pointer instead of the version data.
    void* data = c.option("nullblock", 0) ? nullptr : block.data();
    // Wine's own VerQueryValueA faults on a null lplpBuffer: the call is
    // guarded so a test sees that as the underlying answer.
    uint32_t args[4] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)),
                        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sub.c_str())),
                        noBuffer ? 0u : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&value)),
                        noLen ? 0u : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&length))};
    CallCheck check{};
    bool faulted = false;
    // The four arguments are removed by the callee (WINAPI), so the check's stack difference is 0
    // when the convention holds; after a fault the result is 0.
    BOOL ok = callGuarded(reinterpret_cast<const void*>(&VerQueryValueA), 4, args, true, &check, &faulted);
    Event e("version_query");
    e.bytes("sub_block", sub.data(), sub.size()).num("result", ok).flag("block_ok", !block.empty());
    e.flag("faulted", faulted);
    // After a fault the check says nothing, so convention_kept is written only when the call
    // returned normally.
    if (!faulted)
        e.flag("convention_kept", check.ok());
    if (noLen)
        e.null("length");
    else
        e.num("length", length);
    // The value is read only when a buffer was passed, the call succeeded and nothing faulted;
    // otherwise it is reported as null.
    if (noBuffer || !ok || faulted) {
        e.null("value");
    } else {
        auto p = static_cast<const char*>(value);
        // Tells whether the returned pointer lies inside the block itself rather than in memory
        // elsewhere.
        auto inBlock = p >= reinterpret_cast<const char*>(block.data()) &&
                       p < reinterpret_cast<const char*>(block.data()) + block.size();
        // Without a length the value is taken as text of up to 1024 bytes plus its terminator, so
        // "abc" gives n = 4; otherwise the returned length is used as it stands.
        size_t n = noLen ? strnlen(p, 1024) + 1 : length;
        e.flag("value_in_block", inBlock).hex("value", p, n);
        // Converts from the ANSI code page to UTF-8, stopping at the first zero within n bytes.
        e.text("value_acp", utf8FromAnsi(p, strnlen(p, n)));
    }
    e.emit();
}

void messageBoxA(const Command& c)
{
    c.expectArgs(1, 1);
    c.allowOptions({"caption", "flags", "nulltext"});
    std::string caption = c.optionText("caption", "");
    bool nullText = c.option("nulltext", 0) != 0;
    // The caption is null unless caption= was given, so an empty caption= passes an empty string,
    // not null; nulltext=1 passes a null text.
    int r = MessageBoxA(nullptr, nullText ? nullptr : c.arg(0).c_str(),
                        c.has("caption") ? caption.c_str() : nullptr,
                        static_cast<UINT>(c.option("flags", 0)));
    Event("message_box_a_result").num("result", r).emit();
}

void messageBoxW(const Command& c)
{
    c.expectArgs(1, 1);
    c.allowOptions({"caption", "flags"});
    // Converts UTF-8 in two passes: the first asks for the length in UTF-16 units, the second
    // fills a string of exactly that size.
    auto wide = [](const std::string& s) {
        int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
        std::wstring w(n, L'\0');
        MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
        return w;
    };
    std::wstring text = wide(c.arg(0)), caption = wide(c.optionText("caption", ""));
    int r = MessageBoxW(nullptr, text.c_str(), c.has("caption") ? caption.c_str() : nullptr,
                        static_cast<UINT>(c.option("flags", 0)));
    Event("message_box_w_result").num("result", r).emit();
}

void video(const Command& c)
{
    c.expectArgs(1, 3);
    c.allowOptions({"nullname"});
    const std::string& name = c.arg(0);
    bool nullName = c.option("nullname", 0) != 0;
    // The name pointer, or null with nullname=1, then up to two further numbers, each 0 when
    // absent.
    uint32_t args[3] = {nullName ? 0u : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name.c_str())),
                        c.args.size() > 1 ? c.u32(1) : 0, c.args.size() > 2 ? c.u32(2) : 0};
    CallCheck check{};
    // ECX and EDX are 0 and the caller removes the three arguments, so convention_kept is measured
    // against a cdecl callee.
    uint32_t result = callHostRoutine(reinterpret_cast<const void*>(&PalVideoPlay), 0, 0, 3, args, &check);
    Event("video")
        .bytes("name", nullName ? nullptr : name.data(), nullName ? 0 : name.size())
        .num("a2", args[1])
        .num("a3", args[2])
        .num("result", result)
        .flag("convention_kept", check.ok())
        .emit();
}

}  // namespace

bool runPresentationCommand(const Command& c)
{
    const std::string& n = c.name;
    if (n == "answers") {
        std::vector<int> answers;
        // Any number of arguments is accepted; with none, an empty list is queued.
        for (size_t i = 0; i < c.args.size(); ++i)
            answers.push_back(static_cast<int>(c.number(i)));
        queueAnswers(answers);
    } else if (n == "box_delay") {
        c.expectArgs(1, 1);
        setBoxDelay(c.u32(0));
    } else if (n == "wait_boxes") {
        // For boxes another thread shows: until N were asked for, or MS.
        c.expectArgs(1, 1);
        c.allowOptions({"timeout"});
        const uint32_t want = c.u32(0);
        const DWORD limit = static_cast<DWORD>(c.option("timeout", 10000));
        const DWORD started = GetTickCount();
        // Polls every 10 ms; the unsigned subtraction of tick counts stays correct across a
        // GetTickCount wraparound, and on timeout the event reports fewer boxes than asked for.
        while (boxesRecorded() < want && GetTickCount() - started < limit)
            Sleep(10);
        Event("wait_boxes").num("boxes", boxesRecorded()).num("ms", GetTickCount() - started).emit();
    } else if (n == "message_box_a") messageBoxA(c);
    else if (n == "message_box_w") messageBoxW(c);
    else if (n == "version_query") versionQuery(c);
    else if (n == "video") video(c);
    else if (n == "note") {
        c.expectArgs(1, 1);
        Event("note").bytes("text", c.arg(0).data(), c.arg(0).size()).emit();
    } else if (n == "sleep") {
        c.expectArgs(1, 1);
        Sleep(c.u32(0));
    } else return false;
    return true;
}
