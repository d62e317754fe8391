// Places the game's routines and its folder text at their image offsets.
// The section addresses come from subhost/CMakeLists.txt (GAME_CODE_START,
// GAME_DATA_START, GAME_DATA_END, image offsets): .hcode holds the routines
// and every range the patch writes over; .hbss, uninitialised, reaches up to
// the folder text.
#include "game/host_image.h"

#include <windows.h>

namespace {
constexpr uint32_t lastGamePatchEnd()
{
    uint32_t end = 0;
    for (const auto& p : host::GAME_PATCHES)
        end = p.offset + p.count > end ? p.offset + p.count : end;
    return end;
}
}  // namespace

static_assert(host::FULLSCREEN_ROUTINE + 0x40 <= GAME_DATA_START, "routines inside .hcode");
static_assert(host::SCRIPT_TEXT_ROUTINE + 0x40 <= host::FULLSCREEN_ROUTINE, "routines apart");
static_assert(lastGamePatchEnd() <= GAME_DATA_START, "patched ranges inside .hcode");
static_assert(host::FOLDER_TEXT >= GAME_DATA_START &&
                  host::FOLDER_TEXT + FOLDER_TEXT_ROOM <= GAME_DATA_END,
              "folder text inside .hbss");

// Entry stubs: a plain frame set-up of at least five bytes first, as a
// compiled routine would begin, then the register arguments go onto the
// stack for the C++ body. Everything else in .hcode, the ranges the patch
// overwrites included, is 0xCC, which none of the patch's bytes is.
__attribute__((used)) static void gameLayout()
{
    asm volatile(
        ".section .hcode,\"xr\"\n"
        ".intel_syntax noprefix\n"
        ".org %c[script] - %c[codeStart], 0xCC\n"
        "_scriptTextEntry:\n"
        "    push ebp\n"
        "    mov ebp, esp\n"
        "    push dword ptr [ebp + 12]\n"
        "    push dword ptr [ebp + 8]\n"
        "    push edx\n"
        "    push ecx\n"
        "    call _hostScriptText\n"
        "    add esp, 16\n"
        "    pop ebp\n"
        "    ret\n"
        ".org %c[fullscreen] - %c[codeStart], 0xCC\n"
        "_fullScreenEntry:\n"
        "    push ebp\n"
        "    mov ebp, esp\n"
        "    sub esp, 8\n"
        "    push ecx\n"
        "    call _hostFullScreen\n"
        "    mov esp, ebp\n"
        "    pop ebp\n"
        "    ret\n"
        ".org %c[dataStart] - %c[codeStart], 0xCC\n"
        ".section .hbss,\"bw\"\n"
        ".org %c[folder] - %c[dataStart]\n"
        ".globl _hostFolderText\n"
        "_hostFolderText:\n"
        "    .space %c[folderRoom]\n"
        ".org %c[dataEnd] - %c[dataStart]\n"
        ".att_syntax prefix\n"
        ".text\n"
        :
        : [script] "i"(host::SCRIPT_TEXT_ROUTINE), [fullscreen] "i"(host::FULLSCREEN_ROUTINE),
          [folder] "i"(host::FOLDER_TEXT), [folderRoom] "i"(FOLDER_TEXT_ROOM),
          [codeStart] "i"(GAME_CODE_START), [dataStart] "i"(GAME_DATA_START),
          [dataEnd] "i"(GAME_DATA_END));
}

// callHostRoutine(target, ecx, edx, count, args, check, calleeRemoves),
// cdecl. ESI anchors the frame so the check survives a callee that
// unbalances the stack; a guarded call's fault resumes at the label after
// the call with ESI restored from guardAnchor.
asm(".text\n"
    ".intel_syntax noprefix\n"
    ".globl _callHostRoutine\n"
    "_callHostRoutine:\n"
    "    push ebp\n"
    "    push ebx\n"
    "    push esi\n"
    "    push edi\n"
    "    mov esi, esp\n"
    "    mov [_guardAnchor], esi\n"
    "    mov ecx, [esi + 32]\n"
    "    mov eax, [esi + 36]\n"
    "1:  test ecx, ecx\n"
    "    jz 2f\n"
    "    push dword ptr [eax + ecx * 4 - 4]\n"
    "    dec ecx\n"
    "    jmp 1b\n"
    "2:  mov ebx, 0xB0B0B0B0\n"
    "    mov edi, 0xD1D1D1D1\n"
    "    mov ebp, 0xEBEBEBEB\n"
    "    mov ecx, [esi + 24]\n"
    "    mov edx, [esi + 28]\n"
    "    call dword ptr [esi + 20]\n"
    ".globl _callHostRoutineResume\n"
    "_callHostRoutineResume:\n"
    "    mov ecx, [esi + 40]\n"
    "    mov [ecx + 4], ebx\n"
    "    mov [ecx + 8], edi\n"
    "    mov [ecx + 12], ebp\n"
    "    mov edx, [esi + 32]\n"
    "    shl edx, 2\n"
    "    cmp dword ptr [esi + 44], 0\n"
    "    je 3f\n"
    "    xor edx, edx\n"
    "3:  add edx, esp\n"
    "    sub edx, esi\n"
    "    mov [ecx], edx\n"
    "    mov esp, esi\n"
    "    pop edi\n"
    "    pop esi\n"
    "    pop ebx\n"
    "    pop ebp\n"
    "    ret\n"
    ".att_syntax prefix\n");

extern "C" {
uintptr_t guardAnchor;
extern char callHostRoutineResume[];
}

namespace {
volatile DWORD guardThread = 0;
volatile bool guardFaulted = false;

LONG CALLBACK guardHandler(EXCEPTION_POINTERS* info)
{
    if (guardThread == 0 || guardThread != GetCurrentThreadId())
        return EXCEPTION_CONTINUE_SEARCH;
    guardThread = 0;
    guardFaulted = true;
    CONTEXT* c = info->ContextRecord;
    c->Esi = guardAnchor;
    c->Esp = guardAnchor - 256;
    c->Eip = reinterpret_cast<uintptr_t>(callHostRoutineResume);
    c->Eax = 0;
    return EXCEPTION_CONTINUE_EXECUTION;
}
}  // namespace

uint32_t callGuarded(const void* target, uint32_t count, const uint32_t* args, bool calleeRemoves,
                     CallCheck* check, bool* faulted)
{
    static PVOID handler = AddVectoredExceptionHandler(1, guardHandler);
    (void)handler;
    guardFaulted = false;
    guardThread = GetCurrentThreadId();
    uint32_t result = callHostRoutine(target, 0, 0, count, args, check, calleeRemoves);
    guardThread = 0;
    *faulted = guardFaulted;
    return result;
}

const void* scriptTextRoutineAddress()
{
    return reinterpret_cast<const char*>(GetModuleHandleA(nullptr)) + host::SCRIPT_TEXT_ROUTINE;
}

const void* fullScreenRoutineAddress()
{
    return reinterpret_cast<const char*>(GetModuleHandleA(nullptr)) + host::FULLSCREEN_ROUTINE;
}
