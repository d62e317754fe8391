// Targets for the install stress test, int __cdecl f(int a, int b) each
// returning a + b, in the shapes the installer treats differently, several
// of each (a hook is never removed, so every attach needs a target of its
// own). stress_targets lists them in order, STRESS_PER_SHAPE per shape:
//   0  5-byte first instruction at 0 mod 8: the jmp fits one aligned word
//   1  the same at 4 mod 8 (where Wine's CloseHandle is): the 5 bytes
//      straddle two aligned words
//   2  the same at 7 mod 8: its first two bytes straddle two words
//   3  8B FF head with 90 padding, at 4 mod 8 (Wine's kernel32 thunks)
//   4  8B FF head with CC padding, at 0 mod 8
//   5  8B FF head with CC padding, at 3 mod 8 (the long jump straddles)
// The 5-byte first instruction (mov eax, 0) leaves no instruction boundary
// inside the bytes the jmp replaces, so a thread can only be before the
// head or past it.
    .altmacro
    .set STRESS_PER_SHAPE, 8

.macro PLAIN_AT off, n
    .p2align 3, 0xCC
    .if \off
    .skip \off, 0xCC
    .endif
stress_\n:
    .byte 0xB8, 0, 0, 0, 0          // mov eax, 0
    .byte 0x03, 0x44, 0x24, 0x04    // add eax, [esp+4]
    .byte 0x03, 0x44, 0x24, 0x08    // add eax, [esp+8]
    .byte 0xC3                      // ret
.endm

.macro HOT_AT off, pad, n
    .p2align 3, 0xCC
    .skip (\off + 3) % 8, 0xCC
    .byte \pad, \pad, \pad, \pad, \pad
stress_\n:
    .byte 0x8B, 0xFF                // mov edi, edi
    .byte 0x55                      // push ebp
    .byte 0x8B, 0xEC                // mov ebp, esp
    .byte 0x8B, 0x45, 0x08          // mov eax, [ebp+8]
    .byte 0x03, 0x45, 0x0C          // add eax, [ebp+12]
    .byte 0x5D                      // pop ebp
    .byte 0xC3                      // ret
.endm

.macro ENTRY n
    .long stress_\n
.endm

    .text
    .set k, 0
    .rept STRESS_PER_SHAPE
    PLAIN_AT 0, %k
    .set k, k + 1
    .endr
    .rept STRESS_PER_SHAPE
    PLAIN_AT 4, %k
    .set k, k + 1
    .endr
    .rept STRESS_PER_SHAPE
    PLAIN_AT 7, %k
    .set k, k + 1
    .endr
    .rept STRESS_PER_SHAPE
    HOT_AT 4, 0x90, %k
    .set k, k + 1
    .endr
    .rept STRESS_PER_SHAPE
    HOT_AT 0, 0xCC, %k
    .set k, k + 1
    .endr
    .rept STRESS_PER_SHAPE
    HOT_AT 3, 0xCC, %k
    .set k, k + 1
    .endr
    .p2align 4, 0xCC

    .data
    .p2align 2
    .globl stress_targets
stress_targets:
    .set k, 0
    .rept 6 * STRESS_PER_SHAPE
    ENTRY %k
    .set k, k + 1
    .endr
