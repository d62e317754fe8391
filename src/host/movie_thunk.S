# Stand-in for the engine's PalVideoPlay (see movie.cpp). Every register and
# the flags are kept, so whatever convention the engine uses beyond the first
# stack argument reaches it unchanged.
        .text
        .globl  _movieThunk
        .def    _movieThunk; .scl 2; .type 32; .endef
_movieThunk:
        pushfl
        pushal                          # 36 bytes: the first argument is at 40(%esp)
        cld
        pushl   40(%esp)
        call    _movieNameForThunk
        addl    $4, %esp
        movl    %eax, 40(%esp)
        popal
        popfl
        jmp     *_movieSlot
