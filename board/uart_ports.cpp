#include "board/uart_ports.h"

#include <utility>

#include "board/uart16550_regs.h"

namespace board {

const UartConfig* FindUartPort(int number) {
  if (number < 1 || number > static_cast<int>(kUartPorts.size())) return nullptr;
  return &kUartPorts[static_cast<std::size_t>(number - 1)];
}

Uart16550* AttachUart(Board& board, int number, std::unique_ptr<UartBackend> backend) {
  const UartConfig* config = FindUartPort(number);
  if (config == nullptr) return nullptr;
  PicPair& pic = board.Pic();
  const int irq = config->irq;
  auto uart = std::make_unique<Uart16550>(*config, board.Loop(),
                                          [&pic, irq](bool level) { pic.SetLine(irq, level); });
  Uart16550* raw = uart.get();
  board.Attach(std::move(uart), config->base, uart::kPortCount);
  if (backend) raw->Connect(std::move(backend));
  return raw;
}

}  // namespace board
