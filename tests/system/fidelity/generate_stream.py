#!/usr/bin/env python3
"""Writes one random instruction stream for the fidelity harness.

The stream is a seeded, repeatable mix of non-trapping ALU, shift, bit, multiply/divide,
load/store (into the scratch area) and forward-branch instructions on random registers.
It never uses $0 as a destination it cares about, nor k0/k1 (the harness's). It avoids what
the architecture leaves unpredictable: no divisor can be zero (it is or-ed with 1 first), and
HI/LO are rewritten before they are read after a mul (which leaves them unpredictable).
"""
import argparse
import random

REGISTERS = [r for r in range(1, 32) if r not in (26, 27)]
SCRATCH_SIZE = 4096
SPECIAL_VALUES = [0, 1, -1, 0x7fffffff, 0x80000000, 0xffff, 0x8000, 0x7fff, 0xffff8000]

ALU3 = ["addu", "subu", "and", "or", "xor", "nor", "slt", "sltu", "movn", "movz",
	"sllv", "srlv", "srav", "rotrv"]
ALU_SIGNED_IMM = ["addiu", "slti", "sltiu"]
ALU_UNSIGNED_IMM = ["andi", "ori", "xori"]
SHIFT_IMM = ["sll", "srl", "sra", "rotr"]
UNARY = ["clz", "clo", "wsbh", "seb", "seh"]
HILO_WRITE = ["mult", "multu"]
HILO_ACCUMULATE = ["madd", "maddu", "msub", "msubu"]
LOADS = [("lb", 1), ("lbu", 1), ("lh", 2), ("lhu", 2), ("lw", 4), ("lwl", 1), ("lwr", 1)]
STORES = [("sb", 1), ("sh", 2), ("sw", 4), ("swl", 1), ("swr", 1)]
BRANCH2 = ["beq", "bne", "beql", "bnel"]
BRANCH1 = ["blez", "bgtz", "bltz", "bgez", "blezl", "bgtzl", "bltzl", "bgezl",
	"bltzal", "bgezal"]


class Generator:
	def __init__(self, seed):
		self.rng = random.Random(seed)
		self.hilo_unpredictable = False

	def reg(self):
		return f"${self.rng.choice(REGISTERS)}"

	def src(self):
		# $0 as a source now and then: it exercises the hard-wired zero.
		return "$0" if self.rng.random() < 0.05 else self.reg()

	def simple(self):
		"""One instruction that may sit in a delay slot: touches neither HI/LO nor memory."""
		r = self.rng
		kind = r.randrange(6)
		if kind == 0:
			return f"{r.choice(ALU3)}\t{self.reg()}, {self.src()}, {self.src()}"
		if kind == 1:
			return f"{r.choice(ALU_SIGNED_IMM)}\t{self.reg()}, {self.src()}, {r.randrange(-32768, 32768)}"
		if kind == 2:
			return f"{r.choice(ALU_UNSIGNED_IMM)}\t{self.reg()}, {self.src()}, {r.randrange(65536)}"
		if kind == 3:
			return f"{r.choice(SHIFT_IMM)}\t{self.reg()}, {self.src()}, {r.randrange(32)}"
		if kind == 4:
			return f"{r.choice(UNARY)}\t{self.reg()}, {self.src()}"
		pos = r.randrange(32)
		size = r.randrange(1, 33 - pos)
		return f"{r.choice(['ext', 'ins'])}\t{self.reg()}, {self.src()}, {pos}, {size}"

	def rewrite_hilo(self):
		self.hilo_unpredictable = False
		return [f"mthi\t{self.src()}", f"mtlo\t{self.src()}"]

	def hilo(self):
		r = self.rng
		kind = r.randrange(6)
		if kind == 0:
			self.hilo_unpredictable = True
			return [f"mul\t{self.reg()}, {self.src()}, {self.src()}"]
		if kind == 1:
			self.hilo_unpredictable = False
			return [f"{r.choice(HILO_WRITE)}\t{self.src()}, {self.src()}"]
		if kind == 2:
			divisor = self.reg()
			self.hilo_unpredictable = False
			return [f"ori\t{divisor}, {self.src()}, 1",
				f"{r.choice(['div', 'divu'])}\t$0, {self.src()}, {divisor}"]
		if kind == 3:
			return self.rewrite_hilo()
		prefix = self.rewrite_hilo() if self.hilo_unpredictable else []
		if kind == 4:
			return prefix + [f"{r.choice(HILO_ACCUMULATE)}\t{self.src()}, {self.src()}"]
		return prefix + [f"{r.choice(['mfhi', 'mflo'])}\t{self.reg()}"]

	def memory(self):
		r = self.rng
		name, align = r.choice(LOADS + STORES)
		offset = r.randrange(0, SCRATCH_SIZE - 4, align)
		base = self.reg()
		value = self.reg() if (name, align) in LOADS else self.src()
		return [f"la\t{base}, fidelity_scratch", f"{name}\t{value}, {offset}({base})"]

	def constant(self):
		value = self.rng.choice(SPECIAL_VALUES) & 0xffffffff
		return [f"li\t{self.reg()}, 0x{value:x}"]

	def branch(self, label):
		r = self.rng
		if r.random() < 0.4:
			head = f"{r.choice(BRANCH2)}\t{self.src()}, {self.src()}, {label}"
		else:
			# bltzal/bgezal with ra as the source would read their own link.
			source = self.src()
			while source == "$31":
				source = self.src()
			head = f"{r.choice(BRANCH1)}\t{source}, {label}"
		return [head, self.simple()]

	def stream(self, length):
		"""Lines of the stream body; forward branches jump over whole units only."""
		lines = []
		pending = []	# (units left before the label, label, HI/LO state on the taken path)
		count = 0
		label_number = 0
		while count < length:
			due = [p for p in pending if p[0] == 0]
			pending = [(n - 1, l, u) for n, l, u in pending if n > 0]
			for _, label, unpredictable in due:
				lines.append(f"{label}:")
				self.hilo_unpredictable |= unpredictable
			kind = self.rng.random()
			if kind < 0.08:
				label = f"L{label_number}"
				label_number += 1
				pending.append((self.rng.randrange(1, 9), label, self.hilo_unpredictable))
				unit = self.branch(label)
			elif kind < 0.55:
				unit = [self.simple()]
			elif kind < 0.7:
				unit = self.hilo()
			elif kind < 0.92:
				unit = self.memory()
			else:
				unit = self.constant()
			lines += unit
			count += len(unit)
		for _, label, unpredictable in pending:
			lines.append(f"{label}:")
			self.hilo_unpredictable |= unpredictable
		if self.hilo_unpredictable:
			lines += self.rewrite_hilo()
		return lines


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--seed", type=int, required=True)
	parser.add_argument("--length", type=int, required=True)
	parser.add_argument("--output", required=True)
	args = parser.parse_args()
	body = Generator(args.seed).stream(args.length)
	with open(args.output, "w") as f:
		f.write(f"/* Generated by generate_stream.py --seed {args.seed} "
			f"--length {args.length}; do not edit. */\n")
		f.write('#include "stream.h"\nSTREAM_BEGIN\n')
		for line in body:
			f.write(line + "\n" if line.endswith(":") else f"\t{line}\n")
		f.write("STREAM_END\n")


if __name__ == "__main__":
	main()
