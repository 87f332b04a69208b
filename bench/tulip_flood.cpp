// Transmit flood through the first Ethernet controller: a ring of descriptors kept full of
// frames for the controller to send, so the run measures the controller model's cost per
// frame. The peer on the port's socket counts what arrives; the program prints how many
// frames it handed over and how many the controller reported sent without error.
// The wire takes each frame's time: while the ring is full the program waits for the
// completion interrupt (masked, so it only ends the wait) rather than polling, so that the
// count is the driving loop's and the board skips the wire time.
#include <stdint.h>

#include "console.h"
#include "machine.h"
#include "tulip_csr.h"

using namespace tulip_csr;

namespace {

constexpr uint32_t error_summary = 0x8000;
constexpr uint32_t tx_interrupt = 0x80000000u;
constexpr uint32_t csr7 = 0x38, tx_done = 0x1, normal_summary = 0x10000;
constexpr unsigned eth0_line = 7;
volatile uint32_t *const intc_enable = reinterpret_cast<volatile uint32_t *>(0xbe000008);
constexpr uint32_t status_ie = 0x1, status_im2 = 0x400;	// the controller's line is IP2

constexpr unsigned ring_size = 16;
constexpr unsigned frames_per_size = 4000;
constexpr unsigned frame_sizes[] = {60, 590, 1514};

// Descriptors and buffers are read by the controller, so they are used through kseg1.
descriptor ring_storage[ring_size] __attribute__((aligned(16)));
uint8_t frame_storage[ring_size][1536] __attribute__((aligned(16)));

volatile descriptor *
ring()
{
	return reinterpret_cast<volatile descriptor *>(uintptr_t(ring_storage) | 0x20000000u);
}

// Buffers are filled once; each frame then only carries a new serial byte, so the count
// per frame is the driving loop and the controller, not the copying.
void
frame_fill(uint8_t *f, unsigned len, unsigned serial)
{
	static const uint8_t header[14] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
					   0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x88, 0xb5};
	for (unsigned i = 0; i < 14; i++)
		f[i] = header[i];
	for (unsigned i = 14; i < len; i++)
		f[i] = uint8_t(serial + i);
}

void
print_number(const char *label, unsigned n)
{
	char digits[12];
	int i = 0;
	do {
		digits[i++] = char('0' + n % 10);
		n /= 10;
	} while (n);
	console_puts(label);
	while (i)
		console_putc(digits[--i]);
	console_putc('\n');
}

// The completion interrupt wakes the processor from wait with interrupts off: the
// controller's line through the interrupt controller to IP2, unmasked, Status.IE clear.
void
completion_wakes_wait()
{
	uint32_t status;
	asm volatile("mfc0 %0, $12" : "=r"(status));
	status = (status | status_im2) & ~status_ie;
	asm volatile("mtc0 %0, $12\n\tehb" : : "r"(status));
	*intc_enable = 1u << eth0_line;
	csr_write(csr7, tx_done | normal_summary);
}

// Clearing the cause before looking closes the race with a completion in between: that
// one raises the line again and wait returns at once.
void
wait_for(volatile descriptor *d)
{
	for (;;) {
		csr_write(csr5, tx_done);
		if (!(d->status & own))
			return;
		asm volatile("wait");
	}
}

} // namespace

extern "C" int
main()
{
	csr_write(csr0, bus_mode_reset);
	csr_write(csr0, 0);
	volatile descriptor *d = ring();
	for (unsigned i = 0; i < ring_size; i++) {
		d[i].status = 0;
		d[i].control = i == ring_size - 1 ? end_of_ring : 0;
		d[i].buffer1 = bus_address(frame_storage[i]);
		d[i].buffer2 = 0;
		frame_fill(reinterpret_cast<uint8_t *>(uintptr_t(frame_storage[i]) | 0x20000000u),
			   sizeof frame_storage[i], i);
	}
	csr_write(csr4, bus_address(ring_storage));
	completion_wakes_wait();
	csr_write(csr6, op_transmit_on);

	unsigned handed = 0, sent = 0, failed = 0, next = 0;
	for (unsigned len : frame_sizes) {
		for (unsigned n = 0; n < frames_per_size; n++) {
			wait_for(&d[next]);
			if (handed >= ring_size) {
				if (d[next].status & error_summary)
					failed++;
				else
					sent++;
			}
			reinterpret_cast<volatile uint8_t *>(uintptr_t(frame_storage[next]) |
							     0x20000000u)[14] = uint8_t(handed);
			d[next].control = (d[next].control & end_of_ring) | tx_interrupt |
					  first_segment | last_segment | len;
			d[next].status = own;
			csr_write(csr1, 1);
			handed++;
			next = (next + 1) % ring_size;
		}
	}
	for (unsigned i = 0; i < ring_size; i++) {
		wait_for(&d[next]);
		(d[next].status & error_summary) ? failed++ : sent++;
		next = (next + 1) % ring_size;
	}
	csr_write(csr5, 0xffffffffu);
	print_number("frames handed to the controller ", handed);
	print_number("frames sent ", sent);
	print_number("frames failed ", failed);
	return 0;
}
