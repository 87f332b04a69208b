// The classic checker, the interpreter's only guard for socket filters: known codes only,
// every jump inside the program, no constant divisor of 0 or shift past 31, recognised
// ancillary offsets only, a return at the end, and no scratch word read before it is
// written on every path that reaches the read.
#include <kernel/errno.h>
#include <kernel/net/core/filter.h>
#include <lib/env.h>

namespace kernel {

namespace {

bool
bpf_classic_code_allowed(u16 code)
{
	switch (code) {
	case 0x00: case 0x01: case 0x02: case 0x03:
	case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x34: case 0x3C:
	case 0x44: case 0x4C: case 0x54: case 0x5C: case 0x64: case 0x6C: case 0x74: case 0x7C:
	case 0x84: case 0x94: case 0x9C: case 0xA4: case 0xAC:
	case 0x05: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x35: case 0x3D: case 0x45:
	case 0x4D:
	case 0x06: case 0x16: case 0x07: case 0x87:
	case 0x20: case 0x28: case 0x30: case 0x40: case 0x48: case 0x50:
	case 0x60: case 0x61: case 0x80: case 0x81: case 0xB1:
		return true;
	default:
		return false;
	}
}

bool
bpf_classic_is_jump(u16 code)
{
	return (code & 0x07) == BPF_JMP;
}

bool
bpf_ancillary_known(u32 k)
{
	const s32 n = s32(k) - SKF_AD_OFF;
	return n >= 0 && n < SKF_AD_MAX && (n % 4) == 0;
}

int
bpf_check_one(const sock_filter *ftest, unsigned pc, unsigned len)
{
	const u32 k = ftest->k;
	switch (ftest->code) {
	case 0x34: case 0x94:
		return k == 0 ? -EINVAL : 0;
	case 0x64: case 0x74:
		return k > 31 ? -EINVAL : 0;
	case 0x60: case 0x61: case 0x02: case 0x03:
		return k >= BPF_MEMWORDS ? -EINVAL : 0;
	case 0x05:
		return k >= u32(len - pc - 1) ? -EINVAL : 0;
	case 0x20: case 0x28: case 0x30:
		if (k >= u32(SKF_AD_OFF) && !bpf_ancillary_known(k))
			return -EINVAL;
		return 0;
	default:
		if (bpf_classic_is_jump(ftest->code) &&
		    (pc + ftest->jt + 1 >= len || pc + ftest->jf + 1 >= len))
			return -EINVAL;
		return 0;
	}
}

// Every path to a scratch load has stored the word first.
int
bpf_check_scratch(const sock_filter *filter, unsigned len)
{
	auto *masks = static_cast<u16 *>(kmalloc(len * sizeof(u16), GFP_KERNEL));
	if (!masks)
		return -ENOMEM;
	for (unsigned i = 0; i < len; i++)
		masks[i] = 0xFFFF;
	u16 memvalid = 0;
	int err = 0;
	for (unsigned pc = 0; pc < len && !err; pc++) {
		const sock_filter *f = &filter[pc];
		memvalid &= masks[pc];
		switch (f->code) {
		case 0x02: case 0x03:
			memvalid |= u16(1u << f->k);
			break;
		case 0x60: case 0x61:
			if (!(memvalid & (1u << f->k)))
				err = -EINVAL;
			break;
		case 0x05:
			masks[pc + 1 + f->k] &= memvalid;
			memvalid = 0xFFFF;
			break;
		default:
			if (bpf_classic_is_jump(f->code)) {
				masks[pc + 1 + f->jt] &= memvalid;
				masks[pc + 1 + f->jf] &= memvalid;
				memvalid = 0xFFFF;
			}
			break;
		}
	}
	kfree(masks);
	return err;
}

} // namespace

int
bpf_check_classic(const sock_filter *filter, unsigned len)
{
	if (len == 0 || len > BPF_MAXINSNS)
		return -EINVAL;
	for (unsigned pc = 0; pc < len; pc++) {
		if (!bpf_classic_code_allowed(filter[pc].code))
			return -EINVAL;
		if (bpf_check_one(&filter[pc], pc, len))
			return -EINVAL;
	}
	const u16 last = filter[len - 1].code;
	if (last != 0x06 && last != 0x16)
		return -EINVAL;
	return bpf_check_scratch(filter, len);
}

} // namespace kernel
