// The cost of answering an Echo Request: requests with 64 bytes of payload handed to
// ipv6_receive, through local delivery, the checksum, the reply's route lookup, the cork
// and the output path, to the post-routing hook, which takes the reply. One request goes
// before the measured part so that the reply's cached route exists.
#include <kernel/kbench.h>
#include <kernel/mm/slab_state.h>

#include "icmp6_test_fixture.h"

namespace kernel {

namespace {

using namespace icmp6_test;

constexpr u32 burst = 64;
constexpr unsigned request_len = 8 + 64;

} // namespace

KBENCH(ipv6_echo_request_answered_64_byte_payload, "echo")
{
	if (!slab_allocator_ready())
		return 0;
	icmp6_fixture f;
	if (!f.ok)
		return 0;
	echo_request(request_len, 7, 1);
	f.receive(packet(f.link.dev, f.local, {}, body, request_len));
	static sk_buff *skbs[burst];
	u32 made = 0;
	while (made < burst && (skbs[made] = packet(f.link.dev, f.local, {}, body, request_len)))
		made++;
	out = {};
	kbench_setup_done();
	for (u32 i = 0; i < made; i++)
		f.receive(skbs[i]);
	kbench_teardown_begins();
	return out.count == int(made) ? made : 0;
}

} // namespace kernel
