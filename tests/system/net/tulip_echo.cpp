// A bare-metal echo on the first Ethernet controller, the far end of the network rig's own
// test: every frame to the station address (or broadcast) comes back to its sender with the
// addresses swapped, and the receive status word of each frame is printed, so a fault the
// host injected shows in the log; console keys are echoed too, so the console input the
// board took shows where it came among the frames. A frame whose payload starts with "quit"
// ends the run.
#include <stdint.h>

#include "console.h"
#include "machine.h"
#include "tulip_csr.h"

using namespace tulip_csr;

namespace {

// Error summary, descriptor error, runt, too long, collision, framing, CRC, FIFO overflow.
constexpr uint32_t rx_errors = 0xc8c7, rx_length_shift = 16, rx_length_mask = 0x3fff;

// The console UART (PL010): data register and flags, bit 4 receive FIFO empty.
volatile uint32_t *const uart_data = reinterpret_cast<volatile uint32_t *>(0xbe400000);
volatile uint32_t *const uart_flags = reinterpret_cast<volatile uint32_t *>(0xbe400018);
constexpr uint32_t uart_rx_empty = 0x10;

constexpr unsigned ring_size = 4;
constexpr unsigned buffer_size = 1536;
constexpr uint8_t station[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};

descriptor rx_storage[ring_size] __attribute__((aligned(16)));
descriptor tx_storage[ring_size] __attribute__((aligned(16)));
uint8_t rx_buffers[ring_size][buffer_size] __attribute__((aligned(16)));
uint8_t tx_buffers[ring_size][buffer_size] __attribute__((aligned(16)));

void
rings_set_up()
{
	for (unsigned i = 0; i < ring_size; i++) {
		uint32_t eor = i == ring_size - 1 ? end_of_ring : 0;
		volatile descriptor *r = uncached(&rx_storage[i]), *t = uncached(&tx_storage[i]);
		r->control = eor | buffer_size;
		r->buffer1 = bus_address(rx_buffers[i]);
		r->buffer2 = 0;
		r->status = own;
		t->status = 0;
		t->control = eor;
		t->buffer1 = bus_address(tx_buffers[i]);
		t->buffer2 = 0;
	}
	csr_write(station0, station[0] | station[1] << 8 | station[2] << 16 |
				    uint32_t(station[3]) << 24);
	csr_write(station1, station[4] | station[5] << 8);
	csr_write(csr3, bus_address(rx_storage));
	csr_write(csr4, bus_address(tx_storage));
	csr_write(csr6, op_receive_on | op_transmit_on);
}

// Sends the frame back: destination from its source, our address as the source.
void
echo(const volatile uint8_t *in, unsigned len, unsigned slot)
{
	volatile descriptor *t = uncached(&tx_storage[slot]);
	while (t->status & own)
		csr_write(csr1, 1);
	volatile uint8_t *out = uncached(tx_buffers[slot]);
	for (unsigned i = 0; i < 6; i++) {
		out[i] = in[6 + i];
		out[6 + i] = station[i];
	}
	for (unsigned i = 12; i < len; i++)
		out[i] = in[i];
	t->control = (t->control & end_of_ring) | first_segment | last_segment | len;
	t->status = own;
	csr_write(csr1, 1);
}

bool
is_quit(const volatile uint8_t *f, unsigned len)
{
	return len >= 18 && f[14] == 'q' && f[15] == 'u' && f[16] == 'i' && f[17] == 't';
}

} // namespace

extern "C" int
main()
{
	csr_write(csr0, bus_mode_reset);
	csr_write(csr0, 0);
	rings_set_up();
	console_puts("echo: ready\n");
	unsigned next = 0, echoed = 0, dropped = 0;
	for (;;) {
		volatile descriptor *r = uncached(&rx_storage[next]);
		while (r->status & own) {
			if (csr_read(csr5) == 0xffffffffu) {
				console_puts("echo: the controller is gone\n");
				return 1;
			}
			if (!(*uart_flags & uart_rx_empty)) {
				console_puts("echo: key ");
				console_hex(*uart_data & 0xff, 2);
				console_puts("\n");
			}
			csr_write(csr2, 1);
		}
		uint32_t status = r->status;
		unsigned len = (status >> rx_length_shift) & rx_length_mask;
		console_puts("echo: rx status ");
		console_hex(status);
		console_puts("\n");
		const volatile uint8_t *f = uncached(rx_buffers[next]);
		// The length counts the check sequence, which does not go back out.
		if ((status & rx_errors) || len < 18 || len - 4 > buffer_size) {
			dropped++;
		} else if (is_quit(f, len - 4)) {
			break;
		} else {
			echo(f, len - 4, echoed % ring_size);
			echoed++;
		}
		r->status = own;
		next = (next + 1) % ring_size;
	}
	console_puts("echo: ");
	console_dec(echoed);
	console_puts(" echoed, ");
	console_dec(dropped);
	console_puts(" dropped\n");
	return 0;
}
