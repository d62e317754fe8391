// The engine items that sit at fixed image offsets of PAL.DLL: the routine
// the patch rewrites and the global pointer its replacement reads. The
// section addresses come from subhost/CMakeLists.txt (PAL_CODE_START,
// PAL_DATA_START, both image offsets).
#include <cstdint>

#include "hostif/host_items.h"

static_assert(host::ENGINE_PATCH_ROUTINE + 0x40 <= PAL_DATA_START,
              "the patched routine must fit into the engine's code section");
static_assert(host::ENGINE_GLOBAL_POINTER + 4 <= PAL_DATA_END,
              "the global pointer must lie inside the engine's data section");

// The object the global pointer designates; the 16-bit field sits at
// host::ENGINE_FLAG_FIELD.
extern "C" {
alignas(16) unsigned char palGlobalObject[0x400];
}
static_assert(host::ENGINE_FLAG_FIELD + 2 <= sizeof palGlobalObject, "field inside the object");

// The engine's own routine (cdecl, one argument): stores 7 into the field
// and returns its argument plus 1, so a call shows whether it is the
// original or the patch's replacement (which stores 1 and returns 1). It is
// 48 bytes long, 0xCC after its last instruction.
__attribute__((used)) static void engineLayout()
{
    asm volatile(
        ".section .pcode,\"xr\"\n"
        ".intel_syntax noprefix\n"
        ".org %c[routine] - %c[codeStart], 0xCC\n"
        ".globl _palPatchedRoutine\n"
        "_palPatchedRoutine:\n"
        "    push ebp\n"
        "    mov ebp, esp\n"
        "    mov eax, dword ptr [_palGlobalPointer]\n"
        "    mov word ptr [eax + %c[field]], 7\n"
        "    mov eax, dword ptr [ebp + 8]\n"
        "    add eax, 1\n"
        "    pop ebp\n"
        "    ret\n"
        ".org %c[routine] + 48 - %c[codeStart], 0xCC\n"
        ".org %c[dataStart] - %c[codeStart], 0xCC\n"
        ".section .pbss,\"bw\"\n"
        ".org %c[pointer] - %c[dataStart]\n"
        ".globl _palGlobalPointer\n"
        "_palGlobalPointer:\n"
        "    .space 4\n"
        ".org %c[dataEnd] - %c[dataStart]\n"
        ".att_syntax prefix\n"
        ".text\n"
        :
        : [routine] "i"(host::ENGINE_PATCH_ROUTINE), [field] "i"(host::ENGINE_FLAG_FIELD),
          [pointer] "i"(host::ENGINE_GLOBAL_POINTER), [codeStart] "i"(PAL_CODE_START),
          [dataStart] "i"(PAL_DATA_START), [dataEnd] "i"(PAL_DATA_END));
}
