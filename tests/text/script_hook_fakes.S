/* Test doubles with the script text routine's register convention. */
        .text

/* Stands in for the game's routine: record in ECX, a value in EDX, two stack
   arguments that the caller removes. Records what it received, lets
   _fakeRoutineBody fill the record and choose EAX, and returns with EDX and
   ECX set to values a caller could notice. */
        .globl  _fakeScriptRoutine
_fakeScriptRoutine:
        pushl   8(%esp)             /* fourth */
        pushl   8(%esp)             /* selector */
        pushl   %edx
        pushl   %ecx
        call    _fakeRoutineBody
        addl    $16, %esp
        movl    $0xD00DF00D, %edx
        movl    $0x0BADBAD0, %ecx
        ret

/* uint32_t callWithRoutineConvention(void* fn, void* record, uint32_t edx,
                                      uint32_t selector, uint32_t fourth)
   Calls fn the way the game calls its routine and notes, in globals, what
   came back: EDX, the callee-saved registers, and how far ESP moved. */
        .globl  _callWithRoutineConvention
_callWithRoutineConvention:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    $0x11111111, %ebx
        movl    $0x22222222, %esi
        movl    $0x33333333, %edi
        movl    %esp, _espBeforeCall
        pushl   24(%ebp)
        pushl   20(%ebp)
        movl    12(%ebp), %ecx
        movl    16(%ebp), %edx
        call    *8(%ebp)
        movl    %edx, _edxAfterCall
        movl    %ebx, _ebxAfterCall
        movl    %esi, _esiAfterCall
        movl    %edi, _ediAfterCall
        movl    _espBeforeCall, %ecx
        subl    %esp, %ecx
        movl    %ecx, _stackLeftByCall
        leal    -12(%ebp), %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
