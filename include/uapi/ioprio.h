// I/O priorities of ioprio_set(2) and ioprio_get(2): the class in bits 13-15 and the level
// in bits 0-12 of one value, and the kinds of target.
#pragma once

namespace kernel {

constexpr int IOPRIO_CLASS_SHIFT = 13;
constexpr int IOPRIO_PRIO_MASK = (1 << IOPRIO_CLASS_SHIFT) - 1;

constexpr int IOPRIO_CLASS_NONE = 0;
constexpr int IOPRIO_CLASS_RT = 1;	// real time: needs CAP_SYS_ADMIN
constexpr int IOPRIO_CLASS_BE = 2;	// best effort
constexpr int IOPRIO_CLASS_IDLE = 3;
constexpr int IOPRIO_BE_NR = 8;		// levels of the real-time and best-effort classes

constexpr int IOPRIO_WHO_PROCESS = 1;
constexpr int IOPRIO_WHO_PGRP = 2;
constexpr int IOPRIO_WHO_USER = 3;

constexpr int ioprio_value(int klass, int level) { return (klass << IOPRIO_CLASS_SHIFT) | level; }

} // namespace kernel
