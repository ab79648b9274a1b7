// The 16550 UART and 8259 interrupt-controller registers the port driver
// touches, with every bit it uses. Offsets are from the UART's I/O base or
// the controller's command port.
#pragma once

// --- UART registers (offsets from ioBase) ---
inline constexpr int UART_RBR = 0; /* receive buffer (read, DLAB 0) */
inline constexpr int UART_THR = 0; /* transmit holding (write, DLAB 0) */
inline constexpr int UART_DLL = 0; /* divisor latch, low byte (DLAB 1) */
inline constexpr int UART_IER = 1; /* interrupt enable (DLAB 0) */
inline constexpr int UART_DLM = 1; /* divisor latch, high byte (DLAB 1) */
inline constexpr int UART_IIR = 2; /* interrupt identification (read) */
inline constexpr int UART_LCR = 3; /* line control */
inline constexpr int UART_MCR = 4; /* modem control */
inline constexpr int UART_LSR = 5; /* line status */
inline constexpr int UART_MSR = 6; /* modem status */

// --- Interrupt enable ---
inline constexpr int IER_RXRDY = 0x01; /* received data available */
inline constexpr int IER_TBE = 0x02;   /* transmit holding register empty */
inline constexpr int IER_LSR = 0x04;   /* receiver line status */
inline constexpr int IER_MSI = 0x08;   /* modem status */
inline constexpr int IER_ALL = IER_RXRDY | IER_TBE | IER_LSR | IER_MSI;

// --- Interrupt identification ---
inline constexpr int IIR_NIP = 0x01;   /* no interrupt pending */
inline constexpr int IIR_ID = 0x06;    /* cause, bits 1..2 */
inline constexpr int IIR_MSTAT = 0x00; /* modem status changed */
inline constexpr int IIR_THRE = 0x02;  /* transmit holding register empty */
inline constexpr int IIR_RBRF = 0x04;  /* received data available */
inline constexpr int IIR_LS = 0x06;    /* receiver line status */

// --- Line control ---
inline constexpr int LCR_CS8 = 0x03;  /* 8 data bits */
inline constexpr int LCR_1_STB = 0x00; /* 1 stop bit */
inline constexpr int LCR_PDIS = 0x00; /* no parity */
inline constexpr int LCR_DLAB = 0x80; /* divisor latch access */

// --- Modem control ---
inline constexpr int MCR_DTR = 0x01;  /* data terminal ready */
inline constexpr int MCR_RTS = 0x02;  /* request to send */
inline constexpr int MCR_OUT2 = 0x08; /* user output 2: enables the interrupt line on a PC */

// --- Line status ---
inline constexpr int LSR_THRE = 0x20; /* transmit holding register empty */

// --- Baud-rate generator ---
inline constexpr int UART_BAUD_BASE = 115200; /* 1.8432 MHz / 16: the rate of divisor 1 */

// --- 8259 interrupt controllers ---
inline constexpr int PIC_MASTER = 0x20;       /* first controller's command port */
inline constexpr int PIC_SLAVE = 0xA0;        /* second controller's command port */
inline constexpr int PIC_IMR = 1;             /* mask register, offset from the command port */
inline constexpr int PIC_EOI = 0x20;          /* non-specific end of interrupt */
inline constexpr int PIC_CASCADE_MASK = 0x04; /* master line 2: the second controller */
inline constexpr int PIC_LINES = 8;           /* lines per controller */
inline constexpr int PIC_MASTER_VECTOR = 8;   /* vector of line 0 */
inline constexpr int PIC_SLAVE_VECTOR = 0x70; /* vector of line 8 */
