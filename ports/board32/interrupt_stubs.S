// One entry stub for each of the 256 vectors, and the one common path they
// share (as xv6's vectors.S and trapasm.S): the stub evens the frame out
// with a 0 where the processor pushes no error code and pushes its vector;
// the common path saves the segment and general registers (trap_frame.h
// gives the layout), calls kernel_trap with the frame, and returns with IRET.
// A context switch may happen inside kernel_trap: the frame then waits on
// the interrupted thread's stack until that thread runs again.

// C symbols of the i686 Windows ABI carry a leading underscore.
#define SYM(name) _##name

        .text

// The exceptions for which the processor pushes an error code (Intel's
// software developer's manual, its table of exceptions and interrupts):
// #DF 8, #TS 10, #NP 11, #SS 12, #GP 13, #PF 14, #AC 17, #CP 21, #VC 29,
// #SX 30.
.macro STUB vector
        .balign 4
stub_\vector:
.if (\vector == 8) || (\vector >= 10 && \vector <= 14) || (\vector == 17) || (\vector == 21) \
    || (\vector == 29) || (\vector == 30)
.else
        pushl   $0
.endif
        pushl   $\vector
        jmp     trap_common
.endm

.macro STUB_ADDRESS vector
        .long   stub_\vector
.endm

// .altmacro lets %vector hand the counter's value to a macro.
.altmacro
.set vector, 0
.rept 256
        STUB %vector
.set vector, vector + 1
.endr
.noaltmacro

trap_common:
        pushl   %ds
        pushl   %es
        pushal
        cld                          // the C ABI expects the direction flag clear
        pushl   %esp                 // the frame
        call    SYM(kernel_trap)
        addl    $4, %esp
        popal
        popl    %es
        popl    %ds
        addl    $8, %esp             // the vector and the error code
        iret

        .section .rdata
        .balign 4
        .globl  SYM(kernel_interrupt_stubs)
SYM(kernel_interrupt_stubs):
.altmacro
.set vector, 0
.rept 256
        STUB_ADDRESS %vector
.set vector, vector + 1
.endr
.noaltmacro
