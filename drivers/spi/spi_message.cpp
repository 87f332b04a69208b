// SPI messages: the checks every submission passes, asynchronous and synchronous
// submission, the bus lock, and write-then-read through a small shared buffer.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/export.h>
#include <lib/string.h>

#include "spi_internal.h"

namespace kernel {

void *spi_shared_buffer;	// SPI_NAME_SIZE bytes for short write-then-read calls

namespace {

mutex shared_buffer_lock = MUTEX_INITIALIZER(shared_buffer_lock);

bool
lines_valid(unsigned lines, u16 mode, u16 dual, u16 quad)
{
	if (lines == SPI_NBITS_SINGLE)
		return true;
	if (lines == SPI_NBITS_DUAL)
		return mode & (dual | quad);
	if (lines == SPI_NBITS_QUAD)
		return mode & quad;
	return false;
}

int
validate_transfer(spi_device *spi, spi_master *master, spi_transfer *xfer)
{
	if (!xfer->word_bits)
		xfer->word_bits = spi->word_bits;
	if (!xfer->clock_hz)
		xfer->clock_hz = spi->speed_max_hz;
	if (master->speed_max_hz && xfer->clock_hz > master->speed_max_hz)
		xfer->clock_hz = master->speed_max_hz;
	if (master->word_width_mask &&
	    (xfer->word_bits > 32 || !(master->word_width_mask & (1u << (xfer->word_bits - 1)))))
		return -EINVAL;
	const unsigned word_size = xfer->word_bits <= 8 ? 1 : xfer->word_bits <= 16 ? 2 : 4;
	if (xfer->xfer_length % word_size)
		return -EINVAL;
	if (xfer->clock_hz && master->speed_min_hz && xfer->clock_hz < master->speed_min_hz)
		return -EINVAL;
	if (xfer->out_buf && !xfer->out_lines)
		xfer->out_lines = SPI_NBITS_SINGLE;
	if (xfer->in_buf && !xfer->in_lines)
		xfer->in_lines = SPI_NBITS_SINGLE;
	if (xfer->out_buf && !lines_valid(xfer->out_lines, spi->mode, SPI_TX_DUAL, SPI_TX_QUAD))
		return -EINVAL;
	if (xfer->in_buf && !lines_valid(xfer->in_lines, spi->mode, SPI_RX_DUAL, SPI_RX_QUAD))
		return -EINVAL;
	return 0;
}

void
signal_completion(void *context)
{
	complete(static_cast<completion *>(context));
}

// The bus lock is taken only when the caller does not hold it already.
int
sync_common(spi_device *spi, spi_message *msg, bool bus_locked) NO_THREAD_SAFETY_ANALYSIS
{
	spi_master *master = spi->master;
	int status = spi_validate(spi, msg);
	if (status)
		return status;
	completion done;
	init_completion(&done);
	msg->complete = signal_completion;
	msg->context = &done;
	if (!bus_locked)
		mutex_lock(&master->bus_lock_mutex);
	if (master->queued) {
		msg->message_device = spi;
		status = spi_queue_message(master, msg, false);
	} else {
		status = spi_async_locked(spi, msg);
	}
	if (!bus_locked)
		mutex_unlock(&master->bus_lock_mutex);
	if (status)
		return status;
	if (master->queued)
		spi_pump_messages(master, false);
	wait_for_completion(&done);
	return msg->status;
}

} // namespace

int
spi_validate(spi_device *spi, spi_message *msg)
{
	spi_master *master = spi->master;
	if (list_empty(&msg->transfers))
		return -EINVAL;
	spi_transfer *xfer;
	const u16 flags = master->controller_flags;
	if ((flags & SPI_MASTER_HALF_DUPLEX) || (spi->mode & SPI_3WIRE) ||
	    (flags & (SPI_MASTER_NO_TX | SPI_MASTER_NO_RX))) {
		list_for_each_entry(xfer, &msg->transfers, transfer_list) {
			const bool both = xfer->out_buf && xfer->in_buf;
			if (both && ((flags & SPI_MASTER_HALF_DUPLEX) || (spi->mode & SPI_3WIRE)))
				return -EINVAL;
			if ((flags & SPI_MASTER_NO_TX) && xfer->out_buf)
				return -EINVAL;
			if ((flags & SPI_MASTER_NO_RX) && xfer->in_buf)
				return -EINVAL;
		}
	}
	msg->total_length = 0;
	list_for_each_entry(xfer, &msg->transfers, transfer_list) {
		msg->total_length += xfer->xfer_length;
		int error = validate_transfer(spi, master, xfer);
		if (error)
			return error;
	}
	msg->status = -EINPROGRESS;
	return 0;
}

int
spi_async_locked(spi_device *spi, spi_message *msg)
{
	int error = spi_validate(spi, msg);
	if (error)
		return error;
	irq_guard guard;
	msg->message_device = spi;
	return spi->master->transfer_op(spi, msg);
}
EXPORT_SYMBOL(spi_async_locked);

int
spi_async(spi_device *spi, spi_message *msg)
{
	int error = spi_validate(spi, msg);
	if (error)
		return error;
	irq_guard guard;
	if (spi->master->bus_locked)
		return -EBUSY;
	msg->message_device = spi;
	return spi->master->transfer_op(spi, msg);
}
EXPORT_SYMBOL(spi_async);

int
spi_sync(spi_device *spi, spi_message *msg)
{
	return sync_common(spi, msg, false);
}
EXPORT_SYMBOL(spi_sync);

int
spi_sync_locked(spi_device *spi, spi_message *msg)
{
	return sync_common(spi, msg, true);
}
EXPORT_SYMBOL(spi_sync_locked);

// Returns with the bus lock held, until spi_bus_unlock.
int
spi_bus_lock(spi_master *master)
{
	mutex_lock(&master->bus_lock_mutex);
	irq_guard guard;
	master->bus_locked = true;
	return 0;
}
EXPORT_SYMBOL(spi_bus_lock);

int
spi_bus_unlock(spi_master *master)
{
	master->bus_locked = false;
	mutex_unlock(&master->bus_lock_mutex);
	return 0;
}
EXPORT_SYMBOL(spi_bus_unlock);

// The shared buffer's lock is held only when that buffer is used.
int
spi_write_then_read(spi_device *spi, const void *txbuf, unsigned n_tx, void *rxbuf,
		    unsigned n_rx) NO_THREAD_SAFETY_ANALYSIS
{
	const size_t total = size_t(n_tx) + n_rx;
	u8 *buffer;
	bool shared = false;
	if (total > SPI_NAME_SIZE) {
		buffer = static_cast<u8 *>(kmalloc(total, GFP_KERNEL));
	} else if (mutex_trylock(&shared_buffer_lock)) {
		buffer = static_cast<u8 *>(spi_shared_buffer);
		shared = true;
	} else {
		buffer = static_cast<u8 *>(kmalloc(SPI_NAME_SIZE, GFP_KERNEL));
	}
	if (!buffer)
		return -ENOMEM;

	spi_message msg;
	spi_message_init(&msg);
	spi_transfer xfers[2] = {};
	if (n_tx) {
		xfers[0].xfer_length = n_tx;
		xfers[0].out_buf = buffer;
		spi_message_add_tail(&xfers[0], &msg);
	}
	if (n_rx) {
		xfers[1].xfer_length = n_rx;
		xfers[1].in_buf = buffer + n_tx;
		spi_message_add_tail(&xfers[1], &msg);
	}
	memcpy(buffer, txbuf, n_tx);
	int status = spi_sync(spi, &msg);
	if (!status)
		memcpy(rxbuf, buffer + n_tx, n_rx);
	if (shared)
		mutex_unlock(&shared_buffer_lock);
	else
		kfree(buffer);
	return status;
}
EXPORT_SYMBOL(spi_write_then_read);

} // namespace kernel
