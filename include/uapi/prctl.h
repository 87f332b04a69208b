// The options of prctl(2); the capability code's own ones are in capability.h.
#pragma once

namespace kernel {

constexpr int PR_SET_PDEATHSIG = 1;
constexpr int PR_GET_PDEATHSIG = 2;
constexpr int PR_GET_DUMPABLE = 3;
constexpr int PR_SET_DUMPABLE = 4;
constexpr int PR_GET_TIMING = 13;
constexpr int PR_SET_TIMING = 14;
constexpr int PR_SET_NAME = 15;
constexpr int PR_GET_NAME = 16;
constexpr int PR_SET_TIMERSLACK = 29;
constexpr int PR_GET_TIMERSLACK = 30;
constexpr int PR_MCE_KILL = 33;
constexpr int PR_MCE_KILL_GET = 34;
constexpr int PR_SET_MM = 35;
constexpr int PR_SET_CHILD_SUBREAPER = 36;
constexpr int PR_GET_CHILD_SUBREAPER = 37;
constexpr int PR_SET_NO_NEW_PRIVS = 38;
constexpr int PR_GET_NO_NEW_PRIVS = 39;
constexpr int PR_SET_THP_DISABLE = 41;
constexpr int PR_GET_THP_DISABLE = 42;

} // namespace kernel
