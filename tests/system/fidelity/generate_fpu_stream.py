#!/usr/bin/env python3
"""Writes one random FPU instruction stream for the fidelity harness (fpu_stream.h).

A seeded, repeatable mix of every FPU instruction a hard-float o32 program can run: the
arithmetic, conversions and compares of the S and D formats (and of L when the seed runs
with Status.FR set), multiply-add, conditional moves, branches on the eight condition codes
with their delay slots, loads and stores into the scratch area, register moves and FCSR
writes that change the rounding mode, flush-to-zero and the enables (so that some
operations trap). Operands are drawn from values that matter: zeros, infinities, NaNs of
both kinds in the legacy encoding, denormals, the limits of the integer conversions, halves
for rounding ties, and random bits. After each operation the result and FCSR are logged.

With FR clear doubles use even registers only (odd ones are reserved instructions there,
which the hand-written exception stream checks).
"""
import argparse
import random

SINGLES = [0x00000000, 0x80000000, 0x3f800000, 0xbf800000, 0x3fc00000, 0x40200000,
	0xc0200000, 0x3dcccccd, 0x7f7fffff, 0xff7fffff, 0x00800000, 0x80800000, 0x00000001,
	0x007fffff, 0x80400000, 0x7f800000, 0xff800000, 0x7f800001, 0xffa00000, 0x7fbfffff,
	0x7fc00000, 0xffc00001, 0x4f000000, 0xcf000000, 0x4effffff, 0xcf000001, 0x5f000000,
	0xdf000000, 0x40600000, 0x3f000000, 0x3f000001, 0x4b800001, 0x0c000000, 0x34000000,
	0x00c00000, 0x3effffff]
DOUBLES = [0x0000000000000000, 0x8000000000000000, 0x3ff0000000000000, 0xbff0000000000000,
	0x3ff8000000000000, 0x4004000000000000, 0xc004000000000000, 0x3fb999999999999a,
	0x7fefffffffffffff, 0xffefffffffffffff, 0x0010000000000000, 0x8010000000000000,
	0x0000000000000001, 0x000fffffffffffff, 0x8008000000000000, 0x7ff0000000000000,
	0xfff0000000000000, 0x7ff0000000000001, 0xfff4000000000000, 0x7ff7ffffffffffff,
	0x7ff8000000000000, 0xfff8000000000001, 0x41e0000000000000, 0xc1e0000000000000,
	0x41dfffffffc00000, 0xc1e0000000200000, 0x43e0000000000000, 0xc3e0000000000000,
	0x400c000000000000, 0x3fe0000000000000, 0x3fe0000000000001, 0x4330000000000001,
	0x3810000000000000, 0x36a0000000000000, 0x47efffffe0000000, 0x380fffffe0000000,
	0x3690000000000000, 0x41dfffffffe00000]
ARITH2 = ["add", "sub", "mul", "div"]
ARITH1 = ["sqrt", "abs", "neg", "mov", "recip", "rsqrt"]
TO_WORD = ["round.w", "trunc.w", "ceil.w", "floor.w", "cvt.w"]
TO_LONG = ["round.l", "trunc.l", "ceil.l", "floor.l", "cvt.l"]
MADD = ["madd", "msub", "nmadd", "nmsub"]
CONDITIONS = ["f", "un", "eq", "ueq", "olt", "ult", "ole", "ule",
	"sf", "ngle", "seq", "ngl", "lt", "nge", "le", "ngt"]
CONDITION_GPRS = [10, 11, 12, 13, 14, 15]
MOVE_GPRS = [16, 17, 18, 19, 20, 21, 22, 23]
SCRATCH = 24	# base register of the scratch area
TEMP = 8	# logging temporary


class Generator:
	def __init__(self, seed):
		self.rng = random.Random(seed)
		self.fr = seed % 3 == 0
		self.labels = 0

	def freg(self, double):
		if double and not self.fr:
			return self.rng.randrange(0, 32, 2)
		return self.rng.randrange(32)

	def value(self, double):
		r = self.rng
		if r.random() < 0.15:
			return r.getrandbits(64 if double else 32)
		return r.choice(DOUBLES if double else SINGLES)

	def set_single(self, reg, value):
		return [f"li\t${TEMP}, 0x{value:x}", f"mtc1\t${TEMP}, $f{reg}"]

	def set_double(self, reg, value):
		lo, hi = value & 0xffffffff, value >> 32
		lines = [f"li\t${TEMP}, 0x{lo:x}", f"mtc1\t${TEMP}, $f{reg}", f"li\t${TEMP}, 0x{hi:x}"]
		lines.append(f"mthc1\t${TEMP}, $f{reg}" if self.fr else f"mtc1\t${TEMP}, $f{reg + 1}")
		return lines

	def log_result(self, reg, double):
		lines = [f"mfc1\t${TEMP}, $f{reg}", f"FPU_LOG(${TEMP})"]
		if double:
			lines += [f"mfhc1\t${TEMP}, $f{reg}", f"FPU_LOG(${TEMP})"]
		return lines

	def log_fcsr(self):
		return [f"cfc1\t${TEMP}, $31", f"FPU_LOG(${TEMP})"]

	def fresh_operands(self, double, count):
		"""Sets `count` registers to chosen values now and then; returns their numbers."""
		regs = [self.freg(double) for _ in range(count)]
		lines = []
		for reg in regs:
			if self.rng.random() < 0.6:
				value = self.value(double)
				lines += self.set_double(reg, value) if double else self.set_single(reg, value)
		return regs, lines

	def fcsr_write(self):
		r = self.rng
		value = r.randrange(4)	# RM
		if r.random() < 0.25:
			value |= 1 << 24	# FS
		if r.random() < 0.3:
			value |= r.choice([1, 2, 4, 8, 16, 31, 3, 24]) << 7	# enables
		if r.random() < 0.3:
			value |= r.randrange(32) << 2	# sticky flags
		value |= r.choice([0, 0, 0xfe800000, 1 << 23, 1 << 27])	# condition codes
		return [f"li\t${TEMP}, 0x{value:x}", f"ctc1\t${TEMP}, $31"] + self.log_fcsr()

	def operation(self):
		"""One FP operation with its operand set-up; returns (set-up, op, dest, dest is double)."""
		r = self.rng
		kind = r.random()
		double = r.random() < 0.5
		fmt = "d" if double else "s"
		if kind < 0.35:
			(a, b), setup = self.fresh_operands(double, 2)
			d = self.freg(double)
			return setup, f"{r.choice(ARITH2)}.{fmt}\t$f{d}, $f{a}, $f{b}", d, double
		if kind < 0.5:
			(a,), setup = self.fresh_operands(double, 1)
			d = self.freg(double)
			return setup, f"{r.choice(ARITH1)}.{fmt}\t$f{d}, $f{a}", d, double
		if kind < 0.6:
			(a, b, c), setup = self.fresh_operands(double, 3)
			d = self.freg(double)
			return setup, f"{r.choice(MADD)}.{fmt}\t$f{d}, $f{c}, $f{a}, $f{b}", d, double
		if kind < 0.72:
			(a,), setup = self.fresh_operands(double, 1)
			if self.fr and r.random() < 0.4:
				d = self.freg(True)
				return setup, f"{r.choice(TO_LONG)}.{fmt}\t$f{d}, $f{a}", d, True
			d = self.freg(False)
			return setup, f"{r.choice(TO_WORD)}.{fmt}\t$f{d}, $f{a}", d, False
		if kind < 0.8:
			(a,), setup = self.fresh_operands(double, 1)
			d = self.freg(not double)
			return setup, f"cvt.{'s' if double else 'd'}.{fmt}\t$f{d}, $f{a}", d, not double
		if kind < 0.86:
			wide = self.fr and r.random() < 0.4
			a = self.freg(wide)
			value = r.choice([0, 1, -1, 0x7fffffff, -0x80000000, 0x1000001, 0x12345678,
				-0x7654321]) if not wide else r.choice([0, -1, 0x7fffffffffffffff,
				-0x8000000000000000, 0x20000000000001, 0x123456789abcdef])
			value &= (1 << (64 if wide else 32)) - 1
			setup = self.set_double(a, value) if wide else self.set_single(a, value)
			to_double = r.random() < 0.5
			d = self.freg(to_double)
			src = "l" if wide else "w"
			return setup, f"cvt.{'d' if to_double else 's'}.{src}\t$f{d}, $f{a}", d, to_double
		if kind < 0.95:
			(a, b), setup = self.fresh_operands(double, 2)
			cc = r.randrange(8)
			return setup, f"c.{r.choice(CONDITIONS)}.{fmt}\t$fcc{cc}, $f{a}, $f{b}", None, False
		# Conditional moves of FP registers.
		(a,), setup = self.fresh_operands(double, 1)
		d = self.freg(double)
		which = r.randrange(4)
		if which < 2:
			op = f"{'movf' if which == 0 else 'movt'}.{fmt}\t$f{d}, $f{a}, $fcc{r.randrange(8)}"
		else:
			gpr = r.choice(CONDITION_GPRS)
			op = f"{'movz' if which == 2 else 'movn'}.{fmt}\t$f{d}, $f{a}, ${gpr}"
		return setup, op, d, double

	def unit(self):
		r = self.rng
		kind = r.random()
		if kind < 0.07:
			return self.fcsr_write()
		if kind < 0.12:
			return self.memory()
		if kind < 0.17:
			return self.branch()
		if kind < 0.2:
			rs, rd = r.choice(CONDITION_GPRS), r.choice(MOVE_GPRS)
			op = r.choice(["movf", "movt"])
			return [f"{op}\t${rd}, ${rs}, $fcc{r.randrange(8)}", f"FPU_LOG(${rd})"]
		if kind < 0.23:
			gpr = r.choice(CONDITION_GPRS)
			return [f"li\t${gpr}, {r.choice([0, 1, -1])}"]
		setup, op, d, double = self.operation()
		lines = setup + [op]
		if d is not None:
			lines += self.log_result(d, double)
		return lines + self.log_fcsr()

	def memory(self):
		r = self.rng
		double = r.random() < 0.5
		reg = self.freg(double)
		size = 8 if double else 4
		offset = r.randrange(0, 2048, size)
		lines = [f"la\t${SCRATCH}, fidelity_scratch"]
		indexed = r.random() < 0.4
		if indexed:
			lines.append(f"li\t${TEMP}, {offset}")
			address = f"${TEMP}(${SCRATCH})"
		else:
			address = f"{offset}(${SCRATCH})"
		store = r.random() < 0.5
		name = ("sd" if double else "sw") if store else ("ld" if double else "lw")
		name += "xc1" if indexed else "c1"
		lines.append(f"{name}\t$f{reg}, {address}")
		if store:
			lines += [f"lw\t${TEMP}, {offset}(${SCRATCH})", f"FPU_LOG(${TEMP})"]
		else:
			lines += self.log_result(reg, double)
		return lines

	def branch(self):
		"""A branch on a condition code over one logged operation; its delay slot is an FP
		operation too (nullified when a likely branch is not taken)."""
		r = self.rng
		label = f"F{self.labels}"
		self.labels += 1
		(a, b), setup = self.fresh_operands(False, 2)
		cc = r.randrange(8)
		d = self.freg(False)
		slot = f"{r.choice(['add.s', 'mul.s', 'sub.s'])}\t$f{d}, $f{a}, $f{b}"
		branch = f"{r.choice(['bc1f', 'bc1t', 'bc1fl', 'bc1tl'])}\t$fcc{cc}, {label}"
		# A trap in the delay slot resumes at the label (the handler cannot tell the way).
		lines = setup + [f"SET_BD_RESUME({label})",
			f"c.{r.choice(CONDITIONS[:8])}.s\t$fcc{cc}, $f{a}, $f{b}", branch, slot]
		lines += [f"li\t${TEMP}, 0x5a5a", f"FPU_LOG(${TEMP})"]	# only when not taken
		lines.append(f"{label}:")
		return lines + self.log_result(d, False) + self.log_fcsr()

	def prologue(self):
		lines = []
		for reg in range(0, 32, 1 if self.fr else 2):
			lines += self.set_double(reg, self.value(True))
		for gpr in CONDITION_GPRS:
			lines.append(f"li\t${gpr}, {self.rng.choice([0, 1, -1])}")
		return lines

	def stream(self, length):
		lines = self.prologue()
		count = 0
		while count < length:
			unit = self.unit()
			lines += unit
			count += 1
		return lines


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--seed", type=int, required=True)
	parser.add_argument("--length", type=int, required=True)
	parser.add_argument("--output", required=True)
	args = parser.parse_args()
	g = Generator(args.seed)
	body = g.stream(args.length)
	with open(args.output, "w") as f:
		f.write(f"/* Generated by generate_fpu_stream.py --seed {args.seed} "
			f"--length {args.length}; do not edit. */\n")
		f.write('#include "fpu_stream.h"\n')
		f.write(f"FPU_STREAM_BEGIN({1 if g.fr else 0})\n")
		if g.fr:
			f.write("\t.set\tfp=64\n")
		for line in body:
			f.write(line + "\n" if line.endswith(":") else f"\t{line}\n")
		f.write("FPU_STREAM_END\n")


if __name__ == "__main__":
	main()
