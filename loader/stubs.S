# Register-preserving trampolines. Both leave every register, the flags and
# the stack exactly as their caller had them and then jump on, so a
# forwarded export or the game's entry point sees the call it was given.
.text

# Reached from an export whose slot is not filled yet, with the export's
# index pushed on top of the caller's return address.
.globl _loader_resolve_common
_loader_resolve_common:
  pushfl
  pushal
  cld
  pushl 36(%esp)
  call _loader_resolve@4
  movl %eax, 36(%esp)      # the index's place becomes the jump target
  popal
  popfl
  ret

# The game's entry point jumps here once: the patch comes in, the entry
# point's bytes go back, and the game starts at its entry point.
.globl _loader_entry_stub
_loader_entry_stub:
  pushl $0                 # room for the jump target
  pushfl
  pushal
  cld
  call _loader_on_entry
  movl %eax, 36(%esp)
  popal
  popfl
  ret
