// Routines of the test executable that the transaction tests hook: each one
// has a head that exercises one relocation or refusal, and several use the
// register conventions of the game executable (arguments in ECX and EDX,
// stack arguments removed by the caller).
    .intel_syntax noprefix
    .text

// int reg_record(Record* ecx, int edx, int a, int b), caller removes a, b:
// record->sum = edx + a - b; returns record->scale * (a + b).
    .p2align 4
    .globl reg_record
reg_record:
    push ebp
    mov ebp, esp
    push esi
    mov esi, [ebp+8]
    lea eax, [edx+esi]
    sub eax, [ebp+12]
    mov [ecx], eax
    add esi, [ebp+12]
    mov eax, [ecx+4]
    imul eax, esi
    pop esi
    pop ebp
    ret

// int call_reg_record(Record*, int d, int a, int b), cdecl: calls
// reg_record with its register convention.
    .p2align 4
    .globl call_reg_record
call_reg_record:
    mov ecx, [esp+4]
    mov edx, [esp+8]
    push dword ptr [esp+16]
    push dword ptr [esp+16]
    call reg_record
    add esp, 8
    ret

// Hook for reg_record: counts, shifts the EDX argument by 100 and goes on
// through the slot with every other register and the stack as received.
    .p2align 4
    .globl reg_record_hook
reg_record_hook:
    inc dword ptr [reg_record_hook_calls]
    add edx, 100
    jmp dword ptr [reg_record_slot]

// fastcall int fast_branch(int* ecx, int edx): *ecx + edx, or -1 for null.
// Branches with 74 xx inside its first 5 bytes.
    .p2align 4
    .globl fast_branch
fast_branch:
    test ecx, ecx
    je 1f
    mov eax, [ecx]
    add eax, edx
    ret
1:  mov eax, -1
    ret

// int call_first(void): 0 when the return address its first call pushes is
// the address after that call (position-independent code relies on it).
    .p2align 4
    .globl call_first
call_first:
    call call_first_next
call_first_next:
    pop eax
    sub eax, offset call_first_next
    ret

// int call_helper_first(void): a call rel32 to a helper as first
// instruction; returns 7 + 1.
    .p2align 4
    .globl call_helper_first
call_helper_first:
    call helper_seven
    inc eax
    ret
helper_seven:
    mov eax, 7
    ret

// int tiny_padded(void): returns 0; ret before byte 5, then int3 padding.
    .p2align 4
    .globl tiny_padded
tiny_padded:
    xor eax, eax
    ret
    .p2align 4, 0xCC

// int tiny_unpadded(void): ret before byte 5 with the next routine
// right after it.
    .globl tiny_unpadded
tiny_unpadded:
    xor eax, eax
    ret
    .globl after_tiny
after_tiny:
    push ebp
    mov ebp, esp
    pop ebp
    ret

// int jecxz_first(int ecx): -1 for 0, else 2 * ecx; JECXZ leaves the
// first 5 bytes.
    .p2align 4
    .globl jecxz_first
jecxz_first:
    jecxz 1f
    lea eax, [ecx+ecx]
    ret
1:  or eax, -1
    ret

// int back_jump(int ecx): sum of ecx..1; its loop jumps back to byte 2.
    .p2align 4
    .globl back_jump
back_jump:
    xor eax, eax
2:  add eax, ecx
    dec ecx
    jnz 2b
    ret

// void ret_then_loop_back(int ecx): its head ends with a ret inside the
// first 5 bytes' reach, and the loop after that ret jumps back to byte 2.
    .p2align 4
    .globl ret_then_loop_back
ret_then_loop_back:
    test ecx, ecx
    .byte 0x74, 0x01        // jz +1 (to dec ecx)
    ret
    dec ecx
    .byte 0xEB, 0xFA        // jmp back to the jz at byte 2
    
// int __cdecl add_pair_hot_padded(int a, int b): 8B FF 55 8B EC head with
// 5 bytes of int3 padding before it, as system libraries are built.
    .p2align 4, 0xCC
    .byte 0xCC, 0xCC, 0xCC, 0xCC, 0xCC
    .globl add_pair_hot_padded
add_pair_hot_padded:
    .byte 0x8B, 0xFF
    push ebp
    mov ebp, esp
    mov eax, [ebp+8]
    add eax, [ebp+12]
    pop ebp
    ret

// int __cdecl add_pair(int a, int b): a frame prologue.
    .p2align 4
    .globl add_pair
add_pair:
    push ebp
    mov ebp, esp
    mov eax, [ebp+8]
    add eax, [ebp+12]
    pop ebp
    ret

// int __cdecl add_pair_indirect(int a, int b): FF 25 abs32 head, as an
// import thunk or a routine another library already redirected.
    .p2align 4
    .globl add_pair_indirect
add_pair_indirect:
    jmp dword ptr [add_pair_cell]

// int __cdecl add_pair_pushret(int a, int b): push imm32 / ret head.
    .p2align 4
    .globl add_pair_pushret
add_pair_pushret:
    push offset add_pair
    ret

// int __cdecl add_pair_hotpatch(int a, int b): 8B FF 55 8B EC head.
    .p2align 4
    .globl add_pair_hotpatch
add_pair_hotpatch:
    .byte 0x8B, 0xFF
    push ebp
    mov ebp, esp
    mov eax, [ebp+8]
    add eax, [ebp+12]
    pop ebp
    ret

// int __cdecl pick_leaf(int a, int b): a - b, hot-patch head and a tail
// short enough to be carried whole behind a filter.
    .p2align 4
    .globl pick_leaf
pick_leaf:
    .byte 0x8B, 0xFF
    push ebp
    mov ebp, esp
    mov eax, [ebp+8]
    sub eax, [ebp+12]
    pop ebp
    ret

// int __cdecl pick_long(int a, int b): a - b, or 0 when a is 0; the branch
// keeps its tail in place, so its trampoline jumps back.
    .p2align 4
    .globl pick_long
pick_long:
    push ebp
    mov ebp, esp
    mov eax, [ebp+8]
    test eax, eax
    jz 1f
    sub eax, [ebp+12]
1:
    pop ebp
    ret

    .data
    .p2align 2
add_pair_cell:
    .long add_pair
