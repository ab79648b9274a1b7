// kernel_switch_context(from, to): saves the callee-saved registers on the
// current stack, stores the stack pointer through `from`, loads `to` and
// pops the other thread's registers (xv6's swtch.S). The caller-saved ones
// are saved by the compiler around the call; EFLAGS by the caller, which
// always switches with interrupts off.

#define SYM(name) _##name

        .text
        .globl  SYM(kernel_switch_context)
SYM(kernel_switch_context):
        movl    4(%esp), %eax        // from: where to keep this thread's stack pointer
        movl    8(%esp), %edx        // to: the other thread's stack pointer
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    %esp, (%eax)
        movl    %edx, %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
