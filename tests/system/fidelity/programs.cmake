# The fidelity programs, read by both halves: the cross half builds them, the host half runs
# each on both machines. Random streams are regenerated from these fixed seeds.
set(fidelity_streams arith logic shifts muldiv bitcount release2 branches memory
	addressing traps delay_slot_faults)
set(fidelity_random_seeds 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20)
set(fidelity_random_length 300)
# FPU programs run on the board's 24kf profile and the comparison machine's 24Kf.
set(fidelity_fpu_streams fpu_exceptions)
set(fidelity_fpu_random_seeds 1 2 3 4 5 6 7 8 9 10 11 12)
set(fidelity_fpu_random_length 250)
