// Lock annotations the compiler checks: a lock type is a capability, a function says which
// capabilities it acquires, releases or needs, a field says which lock guards it, and the
// kernel builds with -Wthread-safety so that a path that forgets a lock or leaves one held
// fails to compile. They are attributes only and change no generated code; a compiler
// without them sees empty macros.
//
// The analysis works within one function. Where a function's locking cannot be said this
// way (a lock taken only on some paths, or taken in one function and released in another),
// the function carries NO_THREAD_SAFETY_ANALYSIS with one comment saying why. The suite
// holds their number to a recorded ceiling (tests/system/kernel/lock_opt_outs.py).
#pragma once

#if defined(__clang__) && __has_attribute(capability)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

// On a lock type: its values are capabilities; name appears in the diagnostics.
#define CAPABILITY(name) THREAD_ANNOTATION(capability(name))
// On a guard class: its constructor acquires and its destructor releases.
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)

// On a field: reading or writing it needs the lock (reading: shared suffices).
#define GUARDED_BY(x) THREAD_ANNOTATION(guarded_by(x))
// On a pointer field: what it points to needs the lock.
#define PT_GUARDED_BY(x) THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// On a function: the caller must hold (exclusively, or shared) / must not hold.
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// On a function: it returns holding / having released the capabilities.
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
// On a function: holds the capabilities exactly when it returns the first argument.
#define TRY_ACQUIRE(...) THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))

// On a function that checks at run time: the analysis assumes the capability after the call.
#define ASSERT_CAPABILITY(x) THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) THREAD_ANNOTATION(assert_shared_capability(x))
// On a function returning a lock: the result is that capability.
#define RETURN_CAPABILITY(x) THREAD_ANNOTATION(lock_returned(x))

// On a function whose locking the analysis cannot follow; say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)

// Where holding begins and ends. A lock primitive does its own work on the lock's record
// and then says so with one of these, so that the analysis checks the rest of its body
// like any other; they are empty, and the only bodies that claim a hold unchecked.
template <typename T>
[[gnu::always_inline]] inline void
capability_acquired(T *cap) ACQUIRE(cap) NO_THREAD_SAFETY_ANALYSIS
{
}

template <typename T>
[[gnu::always_inline]] inline void
capability_released(T *cap) RELEASE(cap) NO_THREAD_SAFETY_ANALYSIS
{
}

template <typename T>
[[gnu::always_inline]] inline void
capability_acquired_shared(T *cap) ACQUIRE_SHARED(cap) NO_THREAD_SAFETY_ANALYSIS
{
}

template <typename T>
[[gnu::always_inline]] inline void
capability_released_shared(T *cap) RELEASE_SHARED(cap) NO_THREAD_SAFETY_ANALYSIS
{
}

// Reads a guarded field without its lock, for a reader that takes a value which may change
// at once: a statistic, an option a packet path uses as it finds it, a hint the reader
// checks again under the lock. The name is the record of the race; the analysis does not
// follow the field's address. Bit-fields have no address: they get an accessor of their
// own beside their record.
template <typename T>
[[nodiscard, gnu::always_inline]] inline T
read_unlocked(const T *field)
{
	return *field;
}
