// kernel_guard_call(record, body, argument): calls body(argument) and
// returns 0. kernel_guard_resume, reached from the trap path (with the
// record in EAX) after an exception in the body, returns 1 from the same
// kernel_guard_call: the callee-saved registers come back from the stack
// the record points at, as setjmp and longjmp would have them.

#define SYM(name) _##name
#define RECORD_RESUME_ESP 0     // GuardRecord::resumeEsp (fault_guard.h)

        .text
        .globl  SYM(kernel_guard_call)
        .globl  SYM(kernel_guard_resume)
SYM(kernel_guard_call):
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    20(%esp), %eax       // record
        movl    %esp, RECORD_RESUME_ESP(%eax)
        pushl   28(%esp)             // argument
        call    *28(%esp)            // body: 24(%esp) before the push
        addl    $4, %esp
        xorl    %eax, %eax           // the body returned
        jmp     1f
SYM(kernel_guard_resume):
        movl    RECORD_RESUME_ESP(%eax), %esp
        movl    $1, %eax             // a fault abandoned the body
1:
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
