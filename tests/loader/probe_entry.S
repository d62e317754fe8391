# The probe game's entry point sits two bytes before the end of a read-only
# code page, so the five bytes a loader writes over it run on into the next
# page, which is code and writable: a loader must put each page's own
# protection back. Execution falls from the first page into the second.
.section .entrya,"x"
.org 0xFFE
.globl _probeEntry
_probeEntry:
  nop
  nop
.section .entryb,"xw"
.globl _probeEntrySecondPage
_probeEntrySecondPage:
  jmp _probeFirstInstruction
