// lockref: a reference count kept under the same lock as the object it counts, so that
// "take a reference unless the object is dying" is one step. The kernel runs on one
// processor and is not preemptible, so the lock has no state: lockref_lock and
// lockref_unlock only mark where it is held, and the counts below are plain words changed
// while it is held.
#pragma once

namespace kernel {

struct lockref {
	int count;
};

// The count of an object that is being torn down; no new reference may be taken.
constexpr int LOCKREF_DEAD = -128;

inline void lockref_lock(lockref *) {}
inline void lockref_unlock(lockref *) {}

// count + 1, under the lock.
void lockref_get(lockref *lr);
// 0 when count <= 0, else count + 1 and 1.
[[nodiscard]] int lockref_get_not_zero(lockref *lr);
// 0 with the lock still held when count <= 0 (the caller goes on under it, then unlocks);
// else count + 1 and 1.
[[nodiscard]] int lockref_get_or_lock(lockref *lr);
// Always -1: there is no lock-free path here, so callers take the locked path.
[[nodiscard]] int lockref_put_return(lockref *lr);
// 0 with the lock still held when count <= 1; else count - 1 and 1.
[[nodiscard]] int lockref_put_or_lock(lockref *lr);
// count = LOCKREF_DEAD; the caller holds the lock.
void lockref_mark_dead(lockref *lr);
// 0 when the object is dead (count < 0), else count + 1 and 1.
[[nodiscard]] int lockref_get_not_dead(lockref *lr);

} // namespace kernel
