# A stand-in for the engine's PalVideoPlay, exported under that bare name,
# that records exactly what reaches it: its three stack arguments, the
# registers and the stack pointer at entry. It removes its own arguments
# (ret $12), so a stand-in that called it instead of jumping to it would
# leave the caller's stack unbalanced.
        .data
        .globl  _seenName, _seenArg2, _seenArg3, _seenEcx, _seenEdx, _seenEbx, _seenEsi, _seenEdi, _seenEsp
        .globl  _espBeforeCall, _espAfterCall
_seenName:      .long 0
_seenArg2:      .long 0
_seenArg3:      .long 0
_seenEcx:       .long 0
_seenEdx:       .long 0
_seenEbx:       .long 0
_seenEsi:       .long 0
_seenEdi:       .long 0
_seenEsp:       .long 0
_espBeforeCall: .long 0
_espAfterCall:  .long 0

        .text
        .globl  _PalVideoPlay
_PalVideoPlay:
        movl    %ecx, _seenEcx
        movl    %edx, _seenEdx
        movl    %ebx, _seenEbx
        movl    %esi, _seenEsi
        movl    %edi, _seenEdi
        movl    %esp, _seenEsp
        movl    4(%esp), %eax
        movl    %eax, _seenName
        movl    8(%esp), %eax
        movl    %eax, _seenArg2
        movl    12(%esp), %eax
        movl    %eax, _seenArg3
        movl    $0x5EEDF00D, %eax
        ret     $12

# int callVideoPlay(void* entry, const char* name, int arg2, int arg3), cdecl:
# calls entry as the engine's callers do, with known values in every
# register the callee might take, and notes the stack pointer around it.
        .globl  _callVideoPlay
_callVideoPlay:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    8(%ebp), %eax
        pushl   20(%ebp)
        pushl   16(%ebp)
        pushl   12(%ebp)
        movl    %esp, _espBeforeCall
        movl    $0x11111111, %ecx
        movl    $0x22222222, %edx
        movl    $0x33333333, %ebx
        movl    $0x44444444, %esi
        movl    $0x55555555, %edi
        call    *%eax
        movl    %esp, _espAfterCall
        popl    %edi
        popl    %esi
        popl    %ebx
        movl    %ebp, %esp
        popl    %ebp
        ret

        .section .drectve
        .ascii  " -export:\"PalVideoPlay\""
