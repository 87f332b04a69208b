// A 12-instruction classic filter on 64-byte frames: instructions per executed converted
// instruction (every one of its 14 runs on the frame).
#include <kernel/kbench.h>
#include <kernel/net/core/filter.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr u32 RUNS = 1000;
constexpr u32 EXECUTED = 14;

const sock_filter twelve[] = {
	{0x28, 0, 0, 12},     {0x15, 0, 9, 0x88B5}, {0x30, 0, 0, 14}, {0x04, 0, 0, 1},
	{0x02, 0, 0, 0},      {0x01, 0, 0, 3},      {0x60, 0, 0, 0},  {0x5C, 0, 0, 0},
	{0x74, 0, 0, 1},      {0x44, 0, 0, 2},      {0x25, 0, 0, 100}, {0x16, 0, 0, 0},
};

} // namespace

KBENCH(filter_classic_12_per_insn, "instruction")
{
	const sock_fprog_kern fprog = {12, const_cast<sock_filter *>(twelve)};
	bpf_prog *fp = nullptr;
	sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	if (!skb || bpf_prog_create(&fp, &fprog)) {
		printk(KERN_ERR "filter_classic_12_per_insn: no program or buffer\n");
		if (skb)
			kfree_skb(skb);
		return 1;
	}
	u8 *p = skb_put(skb, 64);
	memset(p, 0, 64);
	p[12] = 0x88;
	p[13] = 0xB5;
	if (fp->len != EXECUTED)
		printk(KERN_ERR "filter_classic_12_per_insn: %u instructions\n", fp->len);
	u32 sum = 0;
	kbench_setup_done();
	for (u32 i = 0; i < RUNS; i++)
		sum += bpf_prog_run(fp, skb);
	kbench_teardown_begins();
	if (sum != RUNS * 2)
		printk(KERN_ERR "filter_classic_12_per_insn: result %u\n", sum);
	bpf_prog_destroy(fp);
	kfree_skb(skb);
	return RUNS * EXECUTED;
}

} // namespace kernel
