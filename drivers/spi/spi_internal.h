// What the SPI bus, master, message and queue files share.
#pragma once

#include <kernel/device/classes/spi.h>

namespace kernel {

// Masters and board descriptions (board_lock).
extern mutex spi_board_lock;
extern list_link spi_master_list;

// The message checks before every submission: 0 or -EINVAL.
[[nodiscard]] int spi_validate(spi_device *spi, spi_message *msg);

// The queue of a master without its own transfer_op.
[[nodiscard]] int spi_master_initialize_queue(spi_master *master);
[[nodiscard]] int spi_destroy_queue(spi_master *master);
[[nodiscard]] int spi_stop_queue(spi_master *master);
[[nodiscard]] int spi_start_queue(spi_master *master);
// Appends msg; wakes the worker unless need_pump is false. -ESHUTDOWN when stopped.
[[nodiscard]] int spi_queue_message(spi_master *master, spi_message *msg, bool need_pump);
// One round of the pump, in the worker (in_kthread) or in a synchronous sender.
void spi_pump_messages(spi_master *master, bool in_kthread);

} // namespace kernel
