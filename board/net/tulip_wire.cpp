// The controller's wire and FIFOs (see tulip.h): frames take the time their bits need at
// the transceiver's speed, in both directions.
#include "tulip.h"

#include "descriptor.h"

namespace board::net {

namespace {
constexpr size_t fcs_size = 4;
constexpr size_t min_frame_size = 60;	// without the check sequence
}

uint64_t
tulip::wire_cycles(size_t len) const
{
	uint64_t bit_rate = transceiver.speed_100() ? 100000000 : 10000000;
	return std::max<uint64_t>(1, wire_bits(len) * cpu_hz / bit_rate);
}

// When the wire of a direction is free again. Half duplex has one medium for both.
uint64_t &
tulip::wire_free(bool transmit)
{
	return wire_free_at[transmit || !transceiver.full_duplex() ? 0 : 1];
}

// A software reset, a stop or an unplugged controller aborts whatever is on the wire.
void
tulip::wire_reset()
{
	clk.cancel(tx_wire_event);
	clk.cancel(rx_wire_event);
	tx_wire_event = rx_wire_event = 0;
	tx_fifo.clear();
	tx_fifo_used = 0;
	tx_on_wire = tx_sent = tx_waits_room = false;
	tx_frame_descriptors.clear();
	rx_fifo.clear();
	rx_fifo_used = 0;
	wire_free_at[0] = wire_free_at[1] = 0;
}

void
tulip::tx_fifo_push(tx_entry e)
{
	tx_fifo_used += e.frame.size();
	tx_fifo.push_back(std::move(e));
	tx_wire_next();
}

// Puts the FIFO's head on the wire as soon as the wire is free. Without link the frame
// fails at once, as no carrier lets it out.
void
tulip::tx_wire_next()
{
	while (!tx_on_wire && !tx_fifo.empty() && !gone && tx.state != tx_stopped) {
		link_changed();
		if (!transceiver.link()) {
			tx_entry e = std::move(tx_fifo.front());
			tx_fifo.pop_front();
			tx_fifo_used -= e.frame.size();
			tx_complete(e, desc::tx_error_summary | desc::tx_carrier_lost |
					       desc::tx_no_carrier);
			continue;
		}
		tx_on_wire = true;
		tx_sent = false;
		uint64_t &free = wire_free(true);
		uint64_t start = std::max(clk.now(), free);
		free = start + wire_cycles(tx_fifo.front().frame.size() + fcs_size);
		if (start == clk.now())
			tx_wire_begin();
		else
			tx_wire_event = clk.schedule(start, [this] { tx_wire_begin(); });
	}
}

void
tulip::tx_wire_begin()
{
	const tx_entry &e = tx_fifo.front();
	if (backend)	// the cable may have gone while the frame waited for the medium
		backend->send(e.frame.data(), e.frame.size());
	tx_sent = true;
	tx_wire_event = clk.schedule(clk.now() + wire_cycles(e.frame.size() + fcs_size),
				     [this] { tx_wire_end(); });
}

// The head's last bit has left: its descriptors go back to the host, and the walk that
// waited for room goes on.
void
tulip::tx_wire_end()
{
	tx_wire_event = 0;
	tx_on_wire = tx_sent = false;
	tx_entry e = std::move(tx_fifo.front());
	tx_fifo.pop_front();
	tx_fifo_used -= e.frame.size();
	tx_complete(e, 0);
	if (tx.state == tx_stopped) {	// a bus error handing the descriptors back
		tx_fifo_flush();
		return;
	}
	tx_wire_next();
	if (tx_waits_room && tx.state != tx_stopped) {
		tx_waits_room = false;
		transmit_run();
	}
}

// Only the last descriptor carries the frame's status; every one is handed back.
void
tulip::tx_complete(const tx_entry &e, uint32_t status)
{
	for (size_t i = 0; i < e.descriptors.size(); i++) {
		bool last = i + 1 == e.descriptors.size();
		if (!store_status(e.descriptors[i], last ? status : 0)) {
			bus_error(tx);
			return;
		}
	}
	if (e.interrupt)
		raise(st_tx_done);
}

// A stopped transmitter finishes the frame it already sent; the ones still in the FIFO keep
// their descriptors, and the list position goes back to the first of them so that a
// restart sends them.
void
tulip::tx_fifo_flush()
{
	clk.cancel(tx_wire_event);
	tx_wire_event = 0;
	if (tx_on_wire && tx_sent) {
		tx_entry e = std::move(tx_fifo.front());
		tx_fifo.pop_front();
		tx_complete(e, 0);
	}
	if (!tx_fifo.empty() && !tx_fifo.front().descriptors.empty())
		tx.current = tx_fifo.front().descriptors.front();
	tx_fifo.clear();
	tx_fifo_used = 0;
	tx_on_wire = tx_sent = tx_waits_room = false;
	tx_frame_descriptors.clear();
}

// Takes the back-end's next frame onto the receive wire when the wire is free; the frame
// reaches the FIFO when its last bit has arrived, and the wire takes the next one.
void
tulip::rx_wire_pull()
{
	if (rx_wire_event || gone || !backend || rx.state == rx_stopped)
		return;
	if (!backend->receive(rx_on_wire))
		return;
	uint64_t &free = wire_free(false);
	uint64_t start = std::max(clk.now(), free);
	free = start + wire_cycles(std::max(rx_on_wire.size(), min_frame_size) + fcs_size);
	rx_wire_event = clk.schedule(free, [this] {
		rx_wire_event = 0;
		std::vector<uint8_t> frame = std::move(rx_on_wire);
		rx_on_wire.clear();
		if (transceiver.link())	// a cable pulled under the frame cut it
			wire_receive(frame.data(), frame.size());
		rx_wire_pull();
	});
}

// An arriving frame makes a suspended receiver look at its descriptor again, so the FIFO
// may empty first; a frame that still finds it full is lost and counted.
void
tulip::rx_fifo_take(std::vector<uint8_t> frame)
{
	rx_fifo_drain();
	if (rx_fifo_used + frame.size() > fifo_size) {
		missed();
		return;
	}
	rx_fifo_used += frame.size();
	rx_fifo.push_back(std::move(frame));
	rx_fifo_drain();
}

void
tulip::rx_fifo_drain()
{
	while (!rx_fifo.empty() && rx.state != rx_stopped) {
		switch (deliver(rx_fifo.front())) {
		case rx_result::delivered:
			rx_fifo_used -= rx_fifo.front().size();
			rx_fifo.pop_front();
			break;
		case rx_result::no_descriptor:
			rx.state = rx_suspended;
			raise(st_rx_unavail);
			return;
		case rx_result::bus_error:
			return;
		}
	}
}

void
tulip::rx_fifo_flush()
{
	clk.cancel(rx_wire_event);
	rx_wire_event = 0;
	rx_on_wire.clear();
	rx_fifo.clear();
	rx_fifo_used = 0;
}

} // namespace board::net
