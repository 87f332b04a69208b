// The SPI core: bus "spi" for chip drivers, class "spi_master" for controllers. A
// controller driver allocates a master, fills its limits and operations and registers it;
// chips on it are spi_devices at chip selects. Messages (lists of transfers) are checked,
// then queued; a per-master worker thread pumps the queue so that a controller moves one
// message, or one transfer, at a time.
//
// Locks: the queue spinlock (interrupts off) guards the queue, current_message and the pump
// flags; bus_lock_mutex serialises synchronous senders and a driver holding the bus.
#pragma once

#include <kernel/device/device.h>
#include <kernel/device/device_driver.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/spinlock.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/kthread.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct spi_device;
struct spi_message;
struct spi_transfer;

constexpr size_t SPI_NAME_SIZE = 32;

// Mode bits the core itself reads; the rest are checked against the master and left to it.
constexpr u16 SPI_CPHA = 0x01;
constexpr u16 SPI_CPOL = 0x02;
constexpr u16 SPI_CS_HIGH = 0x04;
constexpr u16 SPI_LSB_FIRST = 0x08;
constexpr u16 SPI_3WIRE = 0x10;
constexpr u16 SPI_LOOP = 0x20;
constexpr u16 SPI_NO_CS = 0x40;
constexpr u16 SPI_READY = 0x80;
constexpr u16 SPI_TX_DUAL = 0x100;
constexpr u16 SPI_TX_QUAD = 0x200;
constexpr u16 SPI_RX_DUAL = 0x400;
constexpr u16 SPI_RX_QUAD = 0x800;

// Controller flags.
constexpr u16 SPI_MASTER_HALF_DUPLEX = 0x1;
constexpr u16 SPI_MASTER_NO_RX = 0x2;
constexpr u16 SPI_MASTER_NO_TX = 0x4;
constexpr u16 SPI_MASTER_MUST_RX = 0x8;
constexpr u16 SPI_MASTER_MUST_TX = 0x10;

// Lines of a transfer's buffers.
constexpr unsigned SPI_NBITS_SINGLE = 1;
constexpr unsigned SPI_NBITS_DUAL = 2;
constexpr unsigned SPI_NBITS_QUAD = 4;

struct spi_master {
	device dev;
	list_link list;
	s16 bus_number;			// negative: a dynamic number at registration
	u16 chip_selects;
	u16 dma_align;
	u16 supported_modes;
	u32 word_width_mask;		// bit n-1: n bits per word; 0: any
	u32 speed_min_hz, speed_max_hz;	// 0: no limit
	u16 controller_flags;		// SPI_MASTER_*
	mutex bus_lock_mutex;
	bool bus_locked;

	int (*setup_op)(spi_device *spi);			// may be null
	int (*transfer_op)(spi_device *spi, spi_message *msg);	// null: the core's queue
	void (*cleanup_op)(spi_device *spi);			// may be null
	bool (*dma_capable)(spi_master *master, spi_device *spi, spi_transfer *xfer);

	bool queued;
	kthread_worker kworker;
	task_struct *pump_thread;
	kthread_work pump_work;
	spinlock queue_lock;
	list_link queue;		// queue_lock
	spi_message *current_message;	// queue_lock
	bool tearing_down, busy, running, realtime;	// queue_lock
	bool message_prepared, message_mapped;
	completion transfer_done;
	size_t dma_piece_max;

	// Each may be null; run_message defaults to the core's, which needs run_transfer.
	int (*prepare_hardware)(spi_master *master);
	int (*run_message)(spi_master *master, spi_message *msg);
	int (*release_hardware)(spi_master *master);
	int (*message_prepare)(spi_master *master, spi_message *msg);
	int (*message_unprepare)(spi_master *master, spi_message *msg);
	void (*set_chip_select)(spi_device *spi, bool level);
	// 0 when done, positive when it completes later (spi_finalize_current_transfer).
	int (*run_transfer)(spi_master *master, spi_device *spi, spi_transfer *xfer);

	const int *chip_select_gpios;	// by chip select; may be null
	void *spare_rx, *spare_tx;
	size_t spare_rx_size, spare_tx_size;
};

struct spi_device {
	device dev;
	spi_master *master;		// referenced
	u32 speed_max_hz;
	u8 chip_select_no;
	u8 word_bits;
	u16 mode;
	int irq;
	void *ctrl_state;
	void *ctrl_data;
	char modalias[SPI_NAME_SIZE];
	int chip_select_gpio;		// -2: none
};

struct spi_board_entry {
	char modalias[SPI_NAME_SIZE];
	const void *platform_data;
	void *ctrl_data;
	int irq;
	u32 speed_max_hz;
	u16 bus_number;
	u16 chip_select;
	u16 mode;
};

struct spi_transfer {
	const void *out_buf;
	void *in_buf;
	unsigned xfer_length;
	u64 out_dma, in_dma;
	unsigned toggle_cs : 1;
	unsigned out_lines : 3;
	unsigned in_lines : 3;
	u8 word_bits;
	u16 delay_us;
	u32 clock_hz;
	list_link transfer_list;
};

struct spi_message {
	list_link transfers;
	spi_device *message_device;
	bool premapped;
	void (*complete)(void *context);
	void *context;
	unsigned total_length;
	unsigned done_length;
	int status;
	list_link queue;
	void *state;
};

struct spi_device_id {
	char name[SPI_NAME_SIZE];
	unsigned long driver_data;
};

struct spi_driver {
	const spi_device_id *ids;	// ended by an empty name; may be null
	int (*probe)(spi_device *spi);
	int (*remove)(spi_device *spi);
	void (*shutdown)(spi_device *spi);
	device_driver driver;
};

extern bus_type spi_bus_type;

inline void
spi_message_init(spi_message *msg)
{
	*msg = {};
	list_init(&msg->transfers);
}

inline void
spi_message_add_tail(spi_transfer *xfer, spi_message *msg)
{
	list_add_tail(&xfer->transfer_list, &msg->transfers);
}

inline void *
spi_master_get_devdata(spi_master *master)
{
	return dev_get_drvdata(&master->dev);
}

[[nodiscard]] int spi_register_driver(spi_driver *sdrv);
void spi_unregister_driver(spi_driver *sdrv);
// The table entry matching spi, or null.
[[nodiscard]] const spi_device_id *spi_get_device_id(const spi_device *spi);

// A zeroed master with size bytes of private data behind it, or null. May sleep.
[[nodiscard]] spi_master *spi_alloc_master(device *dev, size_t size);
[[nodiscard]] int spi_register_master(spi_master *master);
[[nodiscard]] int devm_spi_register_master(device *dev, spi_master *master);
void spi_unregister_master(spi_master *master);
// The master with that bus number, referenced, or null.
[[nodiscard]] spi_master *spi_busnum_to_master(u16 bus_num);
[[nodiscard]] int spi_master_suspend(spi_master *master);
[[nodiscard]] int spi_master_resume(spi_master *master);

[[nodiscard]] spi_device *spi_alloc_device(spi_master *master);
[[nodiscard]] int spi_add_device(spi_device *spi);
[[nodiscard]] spi_device *spi_new_device(spi_master *master, const spi_board_entry *chip);
void spi_unregister_device(spi_device *spi);
[[nodiscard]] int spi_setup(spi_device *spi);

[[nodiscard]] int spi_async(spi_device *spi, spi_message *msg);
[[nodiscard]] int spi_async_locked(spi_device *spi, spi_message *msg);
[[nodiscard]] int spi_sync(spi_device *spi, spi_message *msg);
[[nodiscard]] int spi_sync_locked(spi_device *spi, spi_message *msg);
int spi_bus_lock(spi_master *master) ACQUIRE(master->bus_lock_mutex);
int spi_bus_unlock(spi_master *master) RELEASE(master->bus_lock_mutex);
[[nodiscard]] int spi_write_then_read(spi_device *spi, const void *txbuf, unsigned n_tx,
				      void *rxbuf, unsigned n_rx);

// For controller drivers of the queue.
[[nodiscard]] spi_message *spi_get_next_queued_message(spi_master *master);
void spi_finalize_current_message(spi_master *master);
void spi_finalize_current_transfer(spi_master *master);

} // namespace kernel
