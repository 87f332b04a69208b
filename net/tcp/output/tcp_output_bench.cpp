// The send loop's cost per data segment: 64 queued buffers of 1448 bytes on a bench
// connection with time stamps on, sent by one push with Nagle off (clone, header, options,
// window, hand-off to a recording queue transmit that frees the clone).
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab_state.h>

#include "tcp_output_test_fixture.h"

namespace kernel {

using namespace tcp_output_fixture;

KBENCH(tcp_send_loop_per_1448_byte_segment, "segment")
{
	if (!slab_allocator_ready())
		return 0;
	constexpr u32 segments = 64;
	bench_connection c;
	sock_assume_unshared(c.sk);
	c.tp->cwnd = segments;
	c.tp->peer_opts.ts_on = 1;
	c.tp->header_len = 32;
	c.tp->snd_wnd = segments * 1448;
	c.sk->gso_max_segs = 0;
	for (u32 i = 0; i < segments; i++)
		c.queue_data(1448);
	kbench_setup_done();
	tcp_push_send_queue(c.sk, 1448, TCP_NAGLE_OFF, 0, GFP_ATOMIC);
	kbench_teardown_begins();
	return static_cast<u32>(sent.count);
}

} // namespace kernel
