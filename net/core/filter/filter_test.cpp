// The classic checker, the conversion and the interpreter, each as a table: what is
// accepted or refused, the shape one jump takes, and what single instructions compute.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/net/core/filter.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/socket.h>
#include <uapi/net/if_packet.h>
#include <uapi/net/if_ether.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr sock_filter
stmt(u16 code, u32 k)
{
	return sock_filter{code, 0, 0, k};
}

constexpr sock_filter
jump(u16 code, u32 k, u8 jt, u8 jf)
{
	return sock_filter{code, jt, jf, k};
}

constexpr u32 AD = u32(SKF_AD_OFF);

struct check_case {
	const char *what;
	sock_filter prog[4];
	unsigned len;
	int expect;
};

const check_case check_cases[] = {
	{"return 0xFFFF", {stmt(0x06, 0xFFFF)}, 1, 0},
	{"ends in a load", {stmt(0x06, 1), stmt(0x20, 0)}, 2, -EINVAL},
	{"scratch stored on the other branch only",
	 {jump(0x15, 1, 0, 1), stmt(0x02, 3), stmt(0x60, 3), stmt(0x16, 0)}, 4, -EINVAL},
	{"scratch stored on every path",
	 {stmt(0x02, 3), jump(0x15, 1, 0, 1), stmt(0x60, 3), stmt(0x16, 0)}, 4, 0},
	{"jump always just past the end", {stmt(0x05, 1), stmt(0x06, 0)}, 2, -EINVAL},
	{"conditional jump past the end", {jump(0x15, 0, 0, 1), stmt(0x06, 0)}, 2, -EINVAL},
	{"ancillary -4096+60", {stmt(0x20, AD + 60), stmt(0x16, 0)}, 2, -EINVAL},
	{"ancillary -4096+56", {stmt(0x20, AD + 56), stmt(0x16, 0)}, 2, 0},
	{"ancillary -4096+2", {stmt(0x30, AD + 2), stmt(0x16, 0)}, 2, -EINVAL},
	{"divide by constant 0", {stmt(0x34, 0), stmt(0x16, 0)}, 2, -EINVAL},
	{"modulo by constant 0", {stmt(0x94, 0), stmt(0x16, 0)}, 2, -EINVAL},
	{"shift by 32", {stmt(0x64, 32), stmt(0x16, 0)}, 2, -EINVAL},
	{"shift by 31", {stmt(0x74, 31), stmt(0x16, 0)}, 2, 0},
	{"scratch word 16", {stmt(0x02, 16), stmt(0x16, 0)}, 2, -EINVAL},
	{"unknown code", {stmt(0xFF, 0), stmt(0x16, 0)}, 2, -EINVAL},
	{"no instructions", {stmt(0x06, 0)}, 0, -EINVAL},
};

} // namespace

KTEST(filter, checker_table)
{
	for (const check_case &c : check_cases) {
		const int got = bpf_check_classic(c.prog, c.len);
		if (got != c.expect)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d, not %d", c.what, got,
				   c.expect);
	}
	static sock_filter big[BPF_MAXINSNS + 1];
	for (sock_filter &f : big)
		f = stmt(0x06, 0);
	KTEST_EXPECT_EQ(bpf_check_classic(big, BPF_MAXINSNS), 0);
	KTEST_EXPECT_EQ(bpf_check_classic(big, BPF_MAXINSNS + 1), -EINVAL);
}

// jt 0, jf 2 on "equal" is one jump-if-not-equal landing on the third return; jf 0 is
// one jump-if-equal; both set give the jump and a jump always.
KTEST(filter, conversion_of_conditional_jumps)
{
	const sock_filter prog[] = {jump(0x15, 5, 0, 2), stmt(0x06, 1), stmt(0x06, 2),
				    stmt(0x06, 3)};
	unsigned len = 0;
	KTEST_ASSERT(bpf_convert_classic(prog, 4, nullptr, &len) == 0);
	KTEST_EXPECT_EQ(len, 8u);
	bpf_insn out[8] = {};
	KTEST_ASSERT(bpf_convert_classic(prog, 4, out, &len) == 0);
	KTEST_EXPECT_EQ(out[0].code, 0xBF);
	KTEST_EXPECT_EQ(out[1].code, 0x55);
	KTEST_EXPECT_EQ(out[1].imm, 5);
	KTEST_EXPECT_EQ(out[1].off, 4);		// to slot 6, return 3
	KTEST_EXPECT_EQ(out[6].imm, 3);

	const sock_filter both[] = {jump(0x25, 0x80000000u, 1, 2), stmt(0x06, 1), stmt(0x06, 2),
				    stmt(0x06, 3)};
	KTEST_ASSERT(bpf_convert_classic(both, 4, nullptr, &len) == 0);
	// R8 = k (negative as s32), the register compare, the jump always.
	KTEST_EXPECT_EQ(len, 1u + 3u + 6u);
	bpf_insn out2[10] = {};
	KTEST_ASSERT(bpf_convert_classic(both, 4, out2, &len) == 0);
	KTEST_EXPECT_EQ(out2[1].code, 0xB4);
	KTEST_EXPECT_EQ(out2[2].code, 0x2D);
	KTEST_EXPECT_EQ(out2[3].code, 0x05);
}

namespace {

struct run_case {
	const char *what;
	bpf_insn prog[6];
	u32 expect;
};

constexpr bpf_insn
I(u8 code, u8 dst, u8 src, s16 off, s32 imm)
{
	return bpf_insn{code, dst, src, off, imm};
}

constexpr bpf_insn EXIT = I(0x95, 0, 0, 0, 0);

const run_case run_cases[] = {
	{"mov64 7", {I(0xb7, 0, 0, 0, 7), EXIT}, 7},
	{"mov64 -1 low word", {I(0xb7, 0, 0, 0, -1), EXIT}, 0xffffffff},
	{"mov64 -1 high word", {I(0xb7, 0, 0, 0, -1), I(0x77, 0, 0, 0, 32), EXIT}, 0xffffffff},
	{"mov32 -1 high word", {I(0xb4, 0, 0, 0, -1), I(0x77, 0, 0, 0, 32), EXIT}, 0},
	{"div32 by a zero register ends the run",
	 {I(0xb4, 0, 0, 0, 7), I(0xb4, 2, 0, 0, 0), I(0x3c, 0, 2, 0, 0), I(0xb4, 0, 0, 0, 9), EXIT},
	 0},
	{"div32 by a register", {I(0xb4, 0, 0, 0, 9), I(0xb4, 2, 0, 0, 2), I(0x3c, 0, 2, 0, 0), EXIT},
	 4},
	{"to big-endian 16", {I(0xb4, 0, 0, 0, 0x12345678), I(0xdc, 0, 0, 0, 16), EXIT}, 0x7856},
	{"to little-endian 16", {I(0xb4, 0, 0, 0, 0x12345678), I(0xd4, 0, 0, 0, 16), EXIT}, 0x5678},
	{"to little-endian 64", {I(0xb4, 0, 0, 0, 0x12345678), I(0xd4, 0, 0, 0, 64), EXIT},
	 0x12345678},
	{"network header word",
	 {I(0xbf, 6, 1, 0, 0), I(0x20, 0, 0, 0, -0x100000), EXIT}, 0x45000054},
	{"link header word", {I(0xbf, 6, 1, 0, 0), I(0x20, 0, 0, 0, -0x200000), EXIT}, 0x02000000},
	{"below the link header", {I(0xbf, 6, 1, 0, 0), I(0x20, 0, 0, 0, -0x200001), EXIT}, 0},
	// The 46 bytes behind the link header: loads inside, up to the last byte, and past it.
	{"half at 2", {I(0xbf, 6, 1, 0, 0), I(0x28, 0, 0, 0, 2), EXIT}, 0x0054},
	{"word at 0", {I(0xbf, 6, 1, 0, 0), I(0x20, 0, 0, 0, 0), EXIT}, 0x45000054},
	{"last byte", {I(0xbf, 6, 1, 0, 0), I(0x30, 0, 0, 0, 45), I(0xb4, 0, 0, 0, 7), EXIT}, 7},
	{"byte past the end", {I(0xbf, 6, 1, 0, 0), I(0x30, 0, 0, 0, 46), I(0xb4, 0, 0, 0, 7), EXIT},
	 0},
	{"last word", {I(0xbf, 6, 1, 0, 0), I(0x20, 0, 0, 0, 42), I(0xb4, 0, 0, 0, 7), EXIT}, 7},
	{"word one byte past the end",
	 {I(0xbf, 6, 1, 0, 0), I(0x20, 0, 0, 0, 43), I(0xb4, 0, 0, 0, 7), EXIT}, 0},
	{"half at X plus K", {I(0xbf, 6, 1, 0, 0), I(0xb4, 7, 0, 0, 2), I(0x48, 0, 7, 0, 1), EXIT},
	 0x5400},
	{"byte at X plus K past the end",
	 {I(0xbf, 6, 1, 0, 0), I(0xb4, 7, 0, 0, 40), I(0x50, 0, 7, 0, 6), I(0xb4, 0, 0, 0, 7), EXIT},
	 0},
	{"word at X plus a negative K",
	 {I(0xbf, 6, 1, 0, 0), I(0xb4, 7, 0, 0, 0), I(0x40, 0, 7, 0, -0x100000), EXIT}, 0x45000054},
	{"stack round trip",
	 {I(0xb7, 1, 0, 0, 42), I(0x7b, 10, 1, -8, 0), I(0x79, 0, 10, -8, 0), EXIT}, 42},
};

// A 60-byte Ethernet frame to 02:00:00:00:00:01 holding the start of an IPv4 header.
sk_buff *
filter_test_frame()
{
	sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 16);
	u8 *p = skb_put(skb, 60);
	memset(p, 0, 60);
	p[0] = 0x02;
	p[5] = 0x01;
	p[12] = 0x08;
	p[14] = 0x45;
	p[17] = 0x54;
	skb_reset_mac_header(skb);
	(void)skb_pull(skb, 14);
	skb_reset_network_header(skb);
	return skb;
}

} // namespace

KTEST(filter, interpreter_table)
{
	sk_buff *skb = filter_test_frame();
	KTEST_ASSERT(skb != nullptr);
	for (const run_case &c : run_cases) {
		const u32 got = __bpf_prog_run(skb, c.prog);
		if (got != c.expect)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %#x, not %#x", c.what, got,
				   c.expect);
	}
	kfree_skb(skb);
}

// An unknown opcode ends the run with 0 and one warning, at most ten in five seconds; the
// warnings make this a suite of its own.
KTEST(filter_warnings, unknown_opcodes_warn_rate_limited)
{
	if (!ktest_named_alone("filter_warnings"))
		return;
	const bpf_insn prog[] = {I(0xcc, 0, 1, 0, 0), EXIT};
	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(__bpf_prog_run(nullptr, prog), 0u);
	KTEST_EXPECT(ktest_logged_since(mark, "unknown opcode cc"));
	for (int i = 0; i < 9; i++)
		(void)__bpf_prog_run(nullptr, prog);
	// The lowest and highest codes are unknown too (their warnings are past the burst).
	const u8 edges[] = {0x00, 0xff};
	for (u8 code : edges) {
		const bpf_insn edge[] = {I(0xb4, 0, 0, 0, 7), I(code, 0, 0, 0, 0), EXIT};
		KTEST_EXPECT_EQ(__bpf_prog_run(nullptr, edge), 0u);
	}
	mark = ktest_log_mark();
	const bpf_insn six[] = {I(0x06, 0, 0, 0, 0), EXIT};
	KTEST_EXPECT_EQ(__bpf_prog_run(nullptr, six), 0u);
	KTEST_EXPECT(!ktest_logged_since(mark, "unknown opcode"));
}

// A version 3 transmit ring is refused with a warning.
KTEST(filter_warnings, version_3_transmit_ring_refused)
{
	if (!ktest_named_alone("filter_warnings"))
		return;
	socket *sock = nullptr;
	KTEST_ASSERT(sock_create_kern(AF_PACKET, SOCK_RAW, 0, &sock) == 0);
	const int v3 = TPACKET_V3;
	KTEST_EXPECT_EQ(kernel_setsockopt(sock, SOL_PACKET, PACKET_VERSION, &v3, sizeof v3), 0);
	const tpacket_req3 req = {4096, 1, 2048, 2, 0, 0, 0};
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(kernel_setsockopt(sock, SOL_PACKET, PACKET_TX_RING, &req, sizeof req),
			-EINVAL);
	KTEST_EXPECT(ktest_logged_since(mark, "Tx-ring is not supported."));
	sock_release(sock);
}

// A converted classic program on a buffer: the interface index of a buffer without a
// device ends the run with the current A.
KTEST(filter, ancillary_ifindex_without_a_device)
{
	const sock_filter prog[] = {stmt(0x00, 77), stmt(0x20, AD + SKF_AD_IFINDEX), stmt(0x06, 1)};
	const sock_fprog_kern fprog = {3, const_cast<sock_filter *>(prog)};
	bpf_prog *fp = nullptr;
	KTEST_ASSERT(bpf_prog_create(&fp, &fprog) == 0);
	sk_buff *skb = filter_test_frame();
	KTEST_ASSERT(skb != nullptr);
	skb->dev = nullptr;
	KTEST_EXPECT_EQ(bpf_prog_run(fp, skb), 77u);
	const sock_filter pt[] = {stmt(0x20, AD + SKF_AD_PKTTYPE), stmt(0x16, 0)};
	const sock_fprog_kern fpt = {2, const_cast<sock_filter *>(pt)};
	bpf_prog *fp2 = nullptr;
	KTEST_ASSERT(bpf_prog_create(&fp2, &fpt) == 0);
	skb->packet_type = 3;
	KTEST_EXPECT_EQ(bpf_prog_run(fp2, skb), 3u);
	kfree_skb(skb);
	bpf_prog_destroy(fp);
	bpf_prog_destroy(fp2);
}

} // namespace kernel
