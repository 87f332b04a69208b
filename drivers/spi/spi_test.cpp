// The SPI core over a loopback master: received bytes are the transmitted ones, in order.
// Bus numbers, chip selects, the mode checks of set-up, message checks, write-then-read
// through the shared and an allocated buffer, and a chip driver bound by modalias.
#include <kernel/device/device.h>
#include <kernel/device/classes/spi.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "spi_internal.h"

namespace kernel {

// Runs the SPI core against a fake controller that queues the bytes it is sent and hands them back
// when read, so the cases can compare data without hardware. A loop_fixture registers the
// controller and tears it down; the callbacks record into the loop_state stored with the master,
// where cases read the results. A chip driver keeps a running count of bound devices. The last
// case swaps in a controller that holds its message, which makes stopping the queue time out.
extern void *spi_shared_buffer;

namespace {

// head and tail count bytes put in and taken out and are reduced modulo 64 only when indexing, so
// tail < head means data is waiting. With head at 70 the next byte lands in slot 6. Order holds
// while at most 64 bytes are unread.
struct loop_state {
	u8 fifo[64];
	unsigned head, tail;
	const void *last_out;
	int cs_changes;
};

loop_state *
state_of(spi_master *master)
{
	return static_cast<loop_state *>(spi_master_get_devdata(master));
}

int
loop_transfer(spi_master *master, spi_device *, spi_transfer *xfer)
{
	loop_state *s = state_of(master);
	const u8 *out = static_cast<const u8 *>(xfer->out_buf);
	u8 *in = static_cast<u8 *>(xfer->in_buf);
	if (out)
		s->last_out = out;
	// Putting before taking lets a two-way transfer on an empty queue read its own bytes. A read
	// with nothing queued gives 0xff.
	for (unsigned i = 0; i < xfer->xfer_length; i++) {
		if (out)
			s->fifo[s->head++ % sizeof(s->fifo)] = out[i];
		if (in)
			in[i] = s->tail < s->head ? s->fifo[s->tail++ % sizeof(s->fifo)] : 0xff;
	}
	return 0;
}

void
loop_chip_select(spi_device *spi, bool)
{
	state_of(spi->master)->cs_changes++;
}

// A registered loop master (dynamic bus number) with two chip selects.
struct loop_fixture {
	device *parent;
	spi_master *master = nullptr;
	int registered = -1;
	explicit loop_fixture(const char *parent_name = "ktest-spi")
		: parent(root_device_register(parent_name))
	{
		if (IS_ERR_OR_NULL(parent))
			return;
		master = spi_alloc_master(parent, sizeof(loop_state));
		if (!master)
			return;
		master->chip_selects = 2;
		// The mode cases depend on this set: SPI_LSB_FIRST, SPI_3WIRE and the quad flags are left
		// out.
		master->supported_modes = SPI_CPHA | SPI_CPOL | SPI_CS_HIGH | SPI_TX_DUAL | SPI_RX_DUAL;
		master->run_transfer = loop_transfer;
		master->set_chip_select = loop_chip_select;
		master->speed_max_hz = 1000000;
		registered = spi_register_master(master);
	}
	// A registered master is unregistered; one that was only allocated just has its reference
	// dropped. The parent goes last because the master was allocated under it.
	~loop_fixture()
	{
		if (!registered)
			spi_unregister_master(master);
		else if (master)
			put_device(&master->dev);
		if (!IS_ERR_OR_NULL(parent))
			root_device_unregister(parent);
	}
	bool ready() const { return registered == 0; }
	// Needs a ready fixture. On refusal it drops the new device, returns null and leaves the code
	// in *error; on success *error is 0.
	spi_device *add(unsigned cs, u16 mode, int *error)
	{
		spi_device *spi = spi_alloc_device(master);
		spi->chip_select_no = u8(cs);
		spi->mode = mode;
		strlcpy(spi->modalias, "ktest-chip", sizeof(spi->modalias));
		*error = spi_add_device(spi);
		if (*error) {
			put_device(&spi->dev);
			return nullptr;
		}
		return spi;
	}
};

// Probe adds one and remove takes one away, so this is the number of devices now bound.
int probed;

int
chip_probe(spi_device *)
{
	probed++;
	return 0;
}

int
chip_remove(spi_device *)
{
	probed--;
	return 0;
}

// The matching entry is second, so a lookup has to pass a mismatch first; the empty entry ends the
// table.
const spi_device_id chip_ids[] = {{"other", 0}, {"ktest-chip", 7}, {}};

spi_driver chip_driver = {
	.ids = chip_ids,
	.probe = chip_probe,
	.remove = chip_remove,
	.shutdown = nullptr,
	.driver = {.name = "ktest-chip-driver"},
};

} // namespace

KTEST(spi, masters_number_down_and_chip_selects_are_checked)
{
	loop_fixture a("ktest-spi-a"), b("ktest-spi-b");
	KTEST_ASSERT(a.ready() && b.ready());
	// Dynamic numbers count down: if a got 32766, b has 32765.
	KTEST_EXPECT_EQ(b.master->bus_number + 1, a.master->bus_number);
	KTEST_EXPECT(a.master->bus_number <= 32766);
	char name[16];
	snprintf(name, sizeof(name), "spi%d", a.master->bus_number);
	KTEST_EXPECT_STREQ(dev_name(&a.master->dev), name);
	spi_master *found = spi_busnum_to_master(u16(b.master->bus_number));
	KTEST_EXPECT(found == b.master);
	if (found)
		put_device(&found->dev);

	// Registered before any device is added, so that each successful add below binds at once and
	// the count can be checked right after it.
	KTEST_ASSERT(spi_register_driver(&chip_driver) == 0);
	int error;
	spi_device *first = a.add(0, 0, &error);
	KTEST_EXPECT_EQ(error, 0);
	KTEST_EXPECT_EQ(probed, 1);
	if (first) {
		snprintf(name, sizeof(name), "spi%d.0", a.master->bus_number);
		KTEST_EXPECT_STREQ(dev_name(&first->dev), name);
		KTEST_EXPECT(spi_get_device_id(first) == &chip_ids[1]);
	}
	KTEST_EXPECT(!a.add(2, 0, &error));
	KTEST_EXPECT_EQ(error, -EINVAL);
	KTEST_EXPECT(!a.add(0, 0, &error));
	KTEST_EXPECT_EQ(error, -EBUSY);
	spi_device *second = a.add(1, 0, &error);
	KTEST_EXPECT_EQ(error, 0);
	KTEST_EXPECT_EQ(probed, 2);
	spi_unregister_driver(&chip_driver);
	KTEST_EXPECT_EQ(probed, 0);
	(void)second;

	spi_master *bad = spi_alloc_master(a.parent, 0);
	KTEST_ASSERT(bad);
	bad->chip_selects = 0;
	KTEST_EXPECT_EQ(spi_register_master(bad), -EINVAL);
	put_device(&bad->dev);
	KTEST_EXPECT(spi_alloc_master(nullptr, 0) == nullptr);
}

KTEST(spi, setup_checks_modes)
{
	loop_fixture fx;
	KTEST_ASSERT(fx.ready());
	struct {
		u16 mode;
		int result;
		u16 kept;
	} const cases[] = {
		{SPI_CPHA | SPI_CPOL, 0, SPI_CPHA | SPI_CPOL},
		{SPI_TX_DUAL | SPI_TX_QUAD, -EINVAL, 0},
		{SPI_RX_DUAL | SPI_RX_QUAD, -EINVAL, 0},
		{SPI_3WIRE | SPI_TX_DUAL, -EINVAL, 0},
		{SPI_TX_QUAD | SPI_CPHA, 0, SPI_CPHA},		// dropped with a warning
		{SPI_LSB_FIRST, -EINVAL, 0},
	};
	// These devices are set up but never added, so dropping the reference is the whole clean-up.
	for (const auto &c : cases) {
		spi_device *spi = spi_alloc_device(fx.master);
		KTEST_ASSERT(spi);
		spi->mode = c.mode;
		KTEST_EXPECT_EQ(spi_setup(spi), c.result);
		if (!c.result) {
			KTEST_EXPECT_EQ(spi->mode, c.kept);
			KTEST_EXPECT_EQ(spi->word_bits, 8);
			KTEST_EXPECT_EQ(spi->speed_max_hz, 1000000u);
		}
		put_device(&spi->dev);
	}
}

KTEST(spi, messages_are_checked_and_looped_back)
{
	loop_fixture fx;
	KTEST_ASSERT(fx.ready());
	int error;
	spi_device *spi = fx.add(1, SPI_TX_DUAL, &error);
	KTEST_ASSERT(spi);

	spi_message msg;
	spi_message_init(&msg);
	KTEST_EXPECT_EQ(spi_sync(spi, &msg), -EINVAL);

	u8 out[40], in[40];
	// Values run from 1 to 40, so neither the zeros of a cleared buffer nor the 0xff of an empty
	// queue can pass for data.
	for (unsigned i = 0; i < sizeof(out); i++)
		out[i] = u8(i + 1);
	// Lengths must be whole words: 16 bits take 2 bytes, so 3 fails and 4 passes; 24 bits take 4,
	// so 6 fails and 8 passes. Quad output fails because the device was added with SPI_TX_DUAL
	// only.
	struct {
		u8 word_bits;
		unsigned length;
		unsigned out_lines;
		int result;
	} const transfers[] = {
		{16, 3, 0, -EINVAL}, {16, 4, 0, 0}, {8, 3, 0, 0}, {8, 2, SPI_NBITS_DUAL, 0},
		{8, 2, SPI_NBITS_QUAD, -EINVAL}, {8, 2, 3, -EINVAL}, {24, 6, 0, -EINVAL},
		{24, 8, 0, 0},
	};
	for (const auto &t : transfers) {
		spi_transfer xfer = {};
		xfer.out_buf = out;
		xfer.xfer_length = t.length;
		xfer.word_bits = t.word_bits;
		xfer.out_lines = t.out_lines & 7;
		spi_message_init(&msg);
		spi_message_add_tail(&xfer, &msg);
		KTEST_EXPECT_EQ(spi_sync(spi, &msg), t.result);
	}

	// Write-then-read: the loop hands back what was sent; 32 bytes fit the shared buffer.
	loop_state *s = state_of(fx.master);
	// 20 + 12 = 32 bytes use the shared buffer; 20 + 13 = 33 need an allocated one.
	const unsigned receive_lengths[] = {12, 13};
	// The state is cleared each round because unread bytes would come out first: the passing
	// transfers above leave 4 + 3 + 2 + 8 = 17.
	for (unsigned rx : receive_lengths) {
		*s = {};
		memset(in, 0, sizeof(in));
		KTEST_EXPECT_EQ(spi_write_then_read(spi, out, 20, in, rx), 0);
		KTEST_EXPECT(!memcmp(in, out, rx));
		KTEST_EXPECT_EQ(s->last_out == spi_shared_buffer, rx == 12);
		KTEST_EXPECT_EQ(s->cs_changes, 2);
	}
	spi_unregister_device(spi);
}

KTEST(spi, stopped_queue_and_bus_lock_refuse_messages)
{
	loop_fixture fx;
	KTEST_ASSERT(fx.ready());
	int error;
	spi_device *spi = fx.add(0, 0, &error);
	KTEST_ASSERT(spi);
	u8 byte = 1;
	spi_transfer xfer = {};
	xfer.out_buf = &byte;
	xfer.xfer_length = 1;
	spi_message msg;
	spi_message_init(&msg);
	spi_message_add_tail(&xfer, &msg);

	KTEST_EXPECT_EQ(spi_bus_lock(fx.master), 0);
	// The lock turns away spi_async, while spi_sync_locked is the way in for the lock's holder.
	KTEST_EXPECT_EQ(spi_async(spi, &msg), -EBUSY);
	KTEST_EXPECT_EQ(spi_sync_locked(spi, &msg), 0);
	KTEST_EXPECT_EQ(spi_bus_unlock(fx.master), 0);

	KTEST_EXPECT_EQ(spi_master_suspend(fx.master), 0);
	KTEST_EXPECT_EQ(spi_sync(spi, &msg), -ESHUTDOWN);
	KTEST_EXPECT_EQ(spi_master_resume(fx.master), 0);
	KTEST_EXPECT_EQ(spi_sync(spi, &msg), 0);
	KTEST_EXPECT_EQ(msg.status, 0);
}

} // namespace kernel

namespace kernel {

namespace {

int
hold_message(spi_master *, spi_message *)
{
	return 0;	// finalized later by the case, as a slow controller would
}

void
count_completion(void *context)
{
	++*static_cast<int *>(context);
}

} // namespace

KTEST(spi, stopping_a_busy_queue_gives_up_after_its_waits)
{
	loop_fixture fx("ktest-spi-busy");
	KTEST_ASSERT(fx.ready());
	int error;
	spi_device *spi = fx.add(0, 0, &error);
	KTEST_ASSERT(spi);
	fx.master->run_message = hold_message;
	u8 byte = 1;
	spi_transfer xfer = {};
	xfer.out_buf = &byte;
	xfer.xfer_length = 1;
	spi_message msg;
	spi_message_init(&msg);
	spi_message_add_tail(&xfer, &msg);
	int completions = 0;
	msg.complete = count_completion;
	msg.context = &completions;
	KTEST_ASSERT(spi_async(spi, &msg) == 0);
	msleep(20);	// the pump takes it and the controller holds it

	const unsigned long start = jiffies;
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(spi_master_suspend(fx.master), -EBUSY);
	KTEST_EXPECT(jiffies - start >= 500);	// 500 waits of at least 10 ms
	KTEST_EXPECT(ktest_logged_since(mark, "could not stop message queue"));
	// The failed stop must leave the held message pending, not complete it.
	KTEST_EXPECT_EQ(completions, 0);

	spi_finalize_current_message(fx.master);
	KTEST_EXPECT_EQ(completions, 1);
	// Lets the queue go idle after the finalization, so that the second suspend can succeed.
	msleep(20);
	KTEST_EXPECT_EQ(spi_master_suspend(fx.master), 0);
	KTEST_EXPECT_EQ(spi_master_resume(fx.master), 0);
}

} // namespace kernel
