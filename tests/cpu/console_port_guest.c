/* A guest of the console port test: compiled freestanding for the board's
 * 32-bit processor with the board kernel's console client, it starts as a
 * kernel does (its own GDT and IDT, the 8259s moved past the exceptions,
 * every line masked but the console's), prints a line, then echoes keys
 * until input ends. It sleeps in HLT with interrupts enabled whenever no key
 * waits; the console's interrupt wakes it. The handler only counts and ends
 * the interrupt: keys are taken by the main loop, as a kernel's handler only
 * sets an event. Its entry gets the address of a report record, which the
 * test reads once the guest has returned. */
#include <stdint.h>

#include "ports/board32/console_client.h"
#include "ports/board32/port_io.h"

/* The report, one 32-bit word each. */
enum {
  REPORT_PRESENT,     /* console_present() */
  REPORT_WRITE_ERROR, /* console_write() of the greeting */
  REPORT_KEYS,        /* keys echoed */
  REPORT_SLEEPS,      /* HLTs with nothing to take */
  REPORT_INTERRUPTS   /* console interrupts taken */
};

static const char greeting[] = "console guest ready\r\n";

/* --- Descriptors: a flat code and a flat data segment, and gates --- */
enum { CODE_SELECTOR = 0x08, DATA_SELECTOR = 0x10 };
static const uint64_t gdt[] = {
    0,                     /* the null descriptor */
    0x00CF9B000000FFFFull, /* code: base 0, 4 GiB, 32-bit, ring 0, accessed */
    0x00CF93000000FFFFull, /* data: base 0, 4 GiB, writable, accessed */
};

enum {
  FIRST_LINE_VECTOR = 0x20, /* the 8259 lines, past the processor's exceptions */
  LINES_PER_PIC = 8,
  GATE_INTERRUPT32 = 0x8E, /* present, ring 0, 32-bit interrupt gate */
  IDT_GATES = FIRST_LINE_VECTOR + 2 * LINES_PER_PIC
};
struct gate {
  uint16_t offset_low;
  uint16_t selector;
  uint8_t zero;
  uint8_t access;
  uint16_t offset_high;
};
_Static_assert(sizeof(struct gate) == 8, "gate layout");
static struct gate idt[IDT_GATES];

struct __attribute__((packed)) pseudo_descriptor {
  uint16_t limit;
  uint32_t base;
};

/* --- The 8259 pair (Intel 8259A: ICW1..4, OCW1, OCW2) --- */
enum {
  PIC_MASTER_COMMAND = 0x20,
  PIC_MASTER_DATA = 0x21,
  PIC_SLAVE_COMMAND = 0xA0,
  PIC_SLAVE_DATA = 0xA1,
  ICW1_EDGE_CASCADE_ICW4 = 0x11,
  ICW3_SLAVE_ON_LINE_2 = 0x04,
  ICW3_SLAVE_ID = 0x02,
  ICW4_X86 = 0x01,
  CASCADE_LINE = 2,
  ALL_MASKED = 0xFF,
  NON_SPECIFIC_EOI = 0x20
};

static volatile uint32_t interrupts_taken;

/* The handler's C half, and its entry: the registers saved, the C half
 * called, back with IRET. Named in assembler, so no prefix is guessed. */
void console_interrupt(void) __asm__("console_interrupt");
void console_interrupt_entry(void) __asm__("console_interrupt_entry");
__asm__(
    ".text\n"
    "console_interrupt_entry:\n"
    "  pushal\n"
    "  cld\n"
    "  call console_interrupt\n"
    "  popal\n"
    "  iretl\n");

void console_interrupt(void) {
  ++interrupts_taken;
  port_out8(PIC_MASTER_COMMAND, NON_SPECIFIC_EOI);
}

static void load_descriptors(void) {
  const struct pseudo_descriptor gdtr = {sizeof gdt - 1, (uint32_t)(uintptr_t)gdt};
  const struct pseudo_descriptor idtr = {sizeof idt - 1, (uint32_t)(uintptr_t)idt};
  /* CS through a far jump, then the data segments, from the new GDT. */
  __asm__ volatile(
      "lgdt %0\n\t"
      "ljmp %2, $1f\n"
      "1:\n\t"
      "movw %3, %%ax\n\t"
      "movw %%ax, %%ds\n\t"
      "movw %%ax, %%es\n\t"
      "movw %%ax, %%fs\n\t"
      "movw %%ax, %%gs\n\t"
      "movw %%ax, %%ss\n\t"
      "lidt %1\n"
      :
      : "m"(gdtr), "m"(idtr), "i"(CODE_SELECTOR), "i"(DATA_SELECTOR)
      : "eax", "memory");
}

static void set_gate(uint32_t vector, void (*handler)(void)) {
  const uint32_t offset = (uint32_t)(uintptr_t)handler;
  idt[vector].offset_low = (uint16_t)offset;
  idt[vector].selector = CODE_SELECTOR;
  idt[vector].zero = 0;
  idt[vector].access = GATE_INTERRUPT32;
  idt[vector].offset_high = (uint16_t)(offset >> 16);
}

/* Lines on FIRST_LINE_VECTOR.., every one masked but the console's. */
static void start_pics(unsigned console_line) {
  port_out8(PIC_MASTER_COMMAND, ICW1_EDGE_CASCADE_ICW4);
  port_out8(PIC_MASTER_DATA, FIRST_LINE_VECTOR);
  port_out8(PIC_MASTER_DATA, ICW3_SLAVE_ON_LINE_2);
  port_out8(PIC_MASTER_DATA, ICW4_X86);
  port_out8(PIC_SLAVE_COMMAND, ICW1_EDGE_CASCADE_ICW4);
  port_out8(PIC_SLAVE_DATA, FIRST_LINE_VECTOR + LINES_PER_PIC);
  port_out8(PIC_SLAVE_DATA, ICW3_SLAVE_ID);
  port_out8(PIC_SLAVE_DATA, ICW4_X86);
  port_out8(PIC_MASTER_DATA, (uint8_t)(ALL_MASKED & ~(1u << console_line) & ~(1u << CASCADE_LINE)));
  port_out8(PIC_SLAVE_DATA, ALL_MASKED);
}

void guest_start(volatile uint32_t* report);

void guest_start(volatile uint32_t* report) {
  report[REPORT_KEYS] = 0;
  report[REPORT_SLEEPS] = 0;
  report[REPORT_PRESENT] = (uint32_t)console_present();
  if (!report[REPORT_PRESENT]) return;

  const unsigned line = console_irq_line();
  if (line >= 2 * LINES_PER_PIC) return;
  set_gate(FIRST_LINE_VECTOR + line, console_interrupt_entry);
  load_descriptors();
  start_pics(line);
  report[REPORT_WRITE_ERROR] = console_write(greeting, sizeof greeting - 1);

  console_input_interrupt(1);
  for (;;) {
    /* Look with interrupts off, and sleep in STI's shadow: a key that comes
     * between the look and the HLT still wakes the HLT. */
    __asm__ volatile("cli" ::: "memory");
    const int key = console_take_key();
    if (key == CONSOLE_NONE_WAITING) {
      ++report[REPORT_SLEEPS];
      __asm__ volatile("sti\n\thlt" ::: "memory");
      continue;
    }
    __asm__ volatile("sti" ::: "memory");
    if (key == CONSOLE_INPUT_ENDED) break;
    console_put((char)key);
    ++report[REPORT_KEYS];
  }
  console_input_interrupt(0);
  __asm__ volatile("cli" ::: "memory");
  report[REPORT_INTERRUPTS] = interrupts_taken;
}
