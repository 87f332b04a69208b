// The message queue of a master: submissions append to it, and the pump takes one message
// at a time to the controller, in the master's worker thread or in a synchronous sender's.
// The hardware is prepared when the pump becomes busy and released when the queue runs
// dry; the default message transfer moves the transfers one by one around the chip select.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/export.h>
#include <kernel/sched/sched_policy.h>
#include <kernel/time/delay.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/time.h>
#include <lib/div64.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/sched.h>
#include <uapi/sched_attr.h>

#include "spi_internal.h"

namespace kernel {

void spi_set_cs(spi_device *spi, bool assert);

namespace {

void
pump_work(kthread_work *work)
{
	spi_pump_messages(container_of(work, spi_master, pump_work), true);
}

// Gives transfers without a buffer the spare ones of a master that must move both ways.
int
lend_spare_buffers(spi_master *master, spi_message *msg)
{
	const u16 flags = master->controller_flags;
	if (!(flags & (SPI_MASTER_MUST_TX | SPI_MASTER_MUST_RX)))
		return 0;
	size_t max_tx = 0, max_rx = 0;
	spi_transfer *xfer;
	list_for_each_entry(xfer, &msg->transfers, transfer_list) {
		if ((flags & SPI_MASTER_MUST_TX) && !xfer->out_buf && xfer->xfer_length > max_tx)
			max_tx = xfer->xfer_length;
		if ((flags & SPI_MASTER_MUST_RX) && !xfer->in_buf && xfer->xfer_length > max_rx)
			max_rx = xfer->xfer_length;
	}
	if (max_tx > master->spare_tx_size) {
		void *grown = kzalloc(max_tx, GFP_KERNEL);
		if (!grown)
			return -ENOMEM;
		kfree(master->spare_tx);
		master->spare_tx = grown;
		master->spare_tx_size = max_tx;
	}
	if (max_rx > master->spare_rx_size) {
		void *grown = kmalloc(max_rx, GFP_KERNEL);
		if (!grown)
			return -ENOMEM;
		kfree(master->spare_rx);
		master->spare_rx = grown;
		master->spare_rx_size = max_rx;
	}
	list_for_each_entry(xfer, &msg->transfers, transfer_list) {
		if ((flags & SPI_MASTER_MUST_TX) && !xfer->out_buf)
			xfer->out_buf = master->spare_tx;
		if ((flags & SPI_MASTER_MUST_RX) && !xfer->in_buf)
			xfer->in_buf = master->spare_rx;
	}
	return 0;
}

void
free_spare_buffers(spi_master *master)
{
	kfree(master->spare_tx);
	kfree(master->spare_rx);
	master->spare_tx = master->spare_rx = nullptr;
	master->spare_tx_size = master->spare_rx_size = 0;
}

// Waits for a transfer that completes later: twice its expected time plus 100 ms.
void
wait_for_transfer(spi_master *master, spi_message *msg, spi_transfer *xfer)
{
	const u32 hz = xfer->clock_hz ? xfer->clock_hz : 1;	// no speed known: a slow bound
	unsigned long ms = static_cast<unsigned long>(div_u64(u64(xfer->xfer_length) * 8000, hz));
	ms = 2 * ms + 100;
	if (!wait_for_completion_timeout(&master->transfer_done,
					 msecs_to_jiffies(unsigned(ms)))) {
		dev_err(&msg->message_device->dev, "SPI transfer timed out\n");
		msg->status = -ETIMEDOUT;
	}
}

int
default_run_message(spi_master *master, spi_message *msg)
{
	spi_device *spi = msg->message_device;
	bool keep_cs = false;
	int ret = 0;
	spi_set_cs(spi, true);
	spi_transfer *xfer;
	list_for_each_entry(xfer, &msg->transfers, transfer_list) {
		if (xfer->out_buf || xfer->in_buf) {
			reinit_completion(&master->transfer_done);
			ret = master->run_transfer(master, spi, xfer);
			if (ret < 0) {
				dev_err(&spi->dev, "SPI transfer failed: %d\n", ret);
				break;
			}
			if (ret > 0) {
				ret = 0;
				wait_for_transfer(master, msg, xfer);
			}
		} else if (xfer->xfer_length) {
			dev_err(&spi->dev, "Bufferless transfer has length %u\n", xfer->xfer_length);
		}
		if (msg->status != -EINPROGRESS)
			break;
		if (xfer->delay_us)
			__udelay(xfer->delay_us);
		if (xfer->toggle_cs) {
			if (xfer->transfer_list.next == &msg->transfers) {
				keep_cs = true;
			} else {
				spi_set_cs(spi, false);
				__udelay(10);
				spi_set_cs(spi, true);
			}
		}
		msg->done_length += xfer->xfer_length;
	}
	if (ret != 0 || !keep_cs)
		spi_set_cs(spi, false);
	if (msg->status == -EINPROGRESS)
		msg->status = ret;
	spi_finalize_current_message(master);
	return ret;
}

int
queued_transfer(spi_device *spi, spi_message *msg)
{
	return spi_queue_message(spi->master, msg, true);
}

} // namespace

int
spi_queue_message(spi_master *master, spi_message *msg, bool need_pump)
{
	spin_irq_guard guard(&master->queue_lock);
	if (!master->running)
		return -ESHUTDOWN;
	msg->done_length = 0;
	msg->status = -EINPROGRESS;
	list_add_tail(&msg->queue, &master->queue);
	if (!master->busy && need_pump)
		(void)queue_kthread_work(&master->kworker, &master->pump_work);
	return 0;
}

void
spi_pump_messages(spi_master *master, bool in_kthread)
{
	spi_message *msg;
	bool was_busy;
	{
		spin_irq_guard guard(&master->queue_lock);
		if (master->current_message)
			return;
		if (master->tearing_down) {
			(void)queue_kthread_work(&master->kworker, &master->pump_work);
			return;
		}
		if (list_empty(&master->queue) || !master->running) {
			if (!master->busy)
				return;
			if (!in_kthread) {
				(void)queue_kthread_work(&master->kworker, &master->pump_work);
				return;
			}
			master->busy = false;
			master->tearing_down = true;
		}
	}
	if (master->tearing_down) {
		free_spare_buffers(master);
		if (master->release_hardware && master->release_hardware(master))
			dev_err(&master->dev, "failed to unprepare transfer hardware\n");
		spin_irq_guard guard(&master->queue_lock);
		master->tearing_down = false;
		return;
	}
	{
		spin_irq_guard guard(&master->queue_lock);
		msg = container_of(master->queue.next, spi_message, queue);
		list_del_init(&msg->queue);
		master->current_message = msg;
		was_busy = master->busy;
		master->busy = true;
	}
	if (!was_busy && master->prepare_hardware) {
		int error = master->prepare_hardware(master);
		if (error) {
			dev_err(&master->dev, "failed to prepare transfer hardware\n");
			msg->status = error;
			spi_finalize_current_message(master);
			return;
		}
	}
	if (master->message_prepare) {
		int error = master->message_prepare(master, msg);
		if (error) {
			dev_err(&master->dev, "failed to prepare message: %d\n", error);
			msg->status = error;
			spi_finalize_current_message(master);
			return;
		}
		master->message_prepared = true;
	}
	int error = lend_spare_buffers(master, msg);
	if (error) {
		msg->status = error;
		spi_finalize_current_message(master);
		return;
	}
	if (master->run_message(master, msg))
		dev_err(&master->dev, "failed to transfer one message from queue\n");
}

spi_message *
spi_get_next_queued_message(spi_master *master)
{
	spin_irq_guard guard(&master->queue_lock);
	return list_empty(&master->queue) ? nullptr :
					     container_of(master->queue.next, spi_message, queue);
}
EXPORT_SYMBOL(spi_get_next_queued_message);

void
spi_finalize_current_message(spi_master *master)
{
	spi_message *msg;
	{
		spin_irq_guard guard(&master->queue_lock);
		msg = master->current_message;
	}
	master->message_mapped = false;
	if (master->message_prepared && master->message_unprepare) {
		int error = master->message_unprepare(master, msg);
		if (error)
			dev_err(&master->dev, "failed to unprepare message: %d\n", error);
	}
	{
		spin_irq_guard guard(&master->queue_lock);
		master->current_message = nullptr;
		master->message_prepared = false;
		(void)queue_kthread_work(&master->kworker, &master->pump_work);
	}
	msg->state = nullptr;
	if (msg->complete)
		msg->complete(msg->context);
}
EXPORT_SYMBOL(spi_finalize_current_message);

void
spi_finalize_current_transfer(spi_master *master)
{
	complete(&master->transfer_done);
}
EXPORT_SYMBOL(spi_finalize_current_transfer);

int
spi_start_queue(spi_master *master)
{
	{
		spin_irq_guard guard(&master->queue_lock);
		if (master->running || master->busy)
			return -EBUSY;
		master->running = true;
		master->current_message = nullptr;
	}
	(void)queue_kthread_work(&master->kworker, &master->pump_work);
	return 0;
}

int
spi_stop_queue(spi_master *master)
{
	unsigned limit = 500;
	spin_lock(&master->queue_lock);
	while ((!list_empty(&master->queue) || master->busy) && limit--) {
		spin_unlock(&master->queue_lock);
		usleep_range(10000, 11000);
		spin_lock(&master->queue_lock);
	}
	int error = 0;
	if (!list_empty(&master->queue) || master->busy)
		error = -EBUSY;
	else
		master->running = false;
	spin_unlock(&master->queue_lock);
	if (error)
		dev_warn(&master->dev, "could not stop message queue\n");
	return error;
}

int
spi_destroy_queue(spi_master *master)
{
	int error = spi_stop_queue(master);
	if (error) {
		dev_err(&master->dev, "problem destroying queue\n");
		return error;
	}
	flush_kthread_worker(&master->kworker);
	(void)kthread_stop(master->pump_thread);
	return 0;
}

int
spi_master_initialize_queue(spi_master *master)
{
	master->queued = true;
	master->transfer_op = queued_transfer;
	if (!master->run_message)
		master->run_message = default_run_message;
	list_init(&master->queue);
	init_kthread_worker(&master->kworker);
	init_kthread_work(&master->pump_work, pump_work);
	master->pump_thread = kthread_run(kthread_worker_fn, &master->kworker,
					  dev_name(&master->dev));
	if (IS_ERR(master->pump_thread)) {
		dev_err(&master->dev, "failed to create message pump task\n");
		dev_err(&master->dev, "problem initializing queue\n");
		master->queued = false;
		master->transfer_op = nullptr;
		return -ENOMEM;
	}
	if (master->realtime) {
		dev_info(&master->dev, "will run message pump with realtime priority\n");
		sched_param param = {};
		param.sched_priority = 99;
		(void)sched_setscheduler(master->pump_thread, int(SCHED_FIFO), &param);
	}
	int error = spi_start_queue(master);
	if (error) {
		dev_err(&master->dev, "problem starting queue\n");
		(void)spi_destroy_queue(master);
		master->queued = false;
		master->transfer_op = nullptr;
	}
	return error;
}

} // namespace kernel
