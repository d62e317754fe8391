#include "redirect/guarded_copy.h"

// x86-32 structured exception handling without the compiler's help: the
// routine links a registration record (previous record, handler) into the
// thread's chain at fs:[0] around the copy and unlinks it on both ways out.
//
// The handler accepts only an exception raised by one of the copy's own
// instructions (between guardedCopyFirst and guardedCopyLast), whatever its
// code: under emulation a bad access may be reported as another kind of
// exception. It then resumes at guardedCopyFault with ESP at the record, the
// state the routine had right after linking it; EBP, ESI and EDI are the
// routine's own and are put back from its stack. Unwinds and exceptions
// raised anywhere else are left to the next handler.
//
// Offsets used: EXCEPTION_RECORD ExceptionFlags +4, ExceptionAddress +12;
// CONTEXT Eip +0xB8, Esp +0xC4; EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND
// is 6; ExceptionContinueExecution 0, ExceptionContinueSearch 1.
asm(R"(
    .text
    .globl _guardedCopy
    .def _guardedCopy; .scl 2; .type 32; .endef
_guardedCopy:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    pushl $_guardedCopyHandler
    pushl %fs:0
    movl %esp, %fs:0
    movl 8(%ebp), %edi
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    movl %ecx, %edx
    shrl $2, %ecx
    andl $3, %edx
_guardedCopyFirst:
    rep movsl
    movl %edx, %ecx
    rep movsb
_guardedCopyLast:
    movl $1, %eax
_guardedCopyLeave:
    popl %fs:0
    addl $4, %esp
    popl %edi
    popl %esi
    popl %ebp
    ret
_guardedCopyFault:
    xorl %eax, %eax
    jmp _guardedCopyLeave

    .def _guardedCopyHandler; .scl 3; .type 32; .endef
_guardedCopyHandler:
    movl 4(%esp), %eax
    testl $6, 4(%eax)
    jnz 1f
    movl 12(%eax), %eax
    cmpl $_guardedCopyFirst, %eax
    jb 1f
    cmpl $_guardedCopyLast, %eax
    jae 1f
    movl 12(%esp), %eax
    movl 8(%esp), %ecx
    movl %ecx, 0xC4(%eax)
    movl $_guardedCopyFault, 0xB8(%eax)
    xorl %eax, %eax
    ret
1:
    movl $1, %eax
    ret
)");
