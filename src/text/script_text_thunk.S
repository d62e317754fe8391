/* The script text hook (see script_text_hook.h). i686 Windows, cdecl names
   carry a leading underscore.

   Frame after the prologue:
     [ebp+12]  second stack argument      [ebp-4]   record (ECX on entry)
     [ebp+8]   selector                   [ebp-8]   routine's EAX
     [ebp+4]   caller's return address    [ebp-12]  routine's EDX
*/
        .text
        .globl  _scriptTextHook
        .def    _scriptTextHook; .scl 2; .type 32; .endef
        .p2align 4
_scriptTextHook:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ecx
        subl    $8, %esp
        /* The routine sees the same two stack arguments; ECX and EDX have not
           been touched since entry. */
        pushl   12(%ebp)
        pushl   8(%ebp)
        call    *_scriptTextRoutine
        movl    %eax, -8(%ebp)
        movl    %edx, -12(%ebp)
        /* Through EBP rather than by adding 8: correct whether or not the
           routine removed its own arguments. */
        leal    -12(%ebp), %esp
        pushl   8(%ebp)
        pushl   -4(%ebp)
        call    _applyScriptTranslation
        movl    -8(%ebp), %eax
        movl    -12(%ebp), %edx
        leave
        ret
