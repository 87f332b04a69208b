// A release step run when the enclosing scope ends, however it ends: an early return passes
// through it as the last line of the block does. For function bodies only, where a pair
// (allocate and free, register and unregister) has no guard of its own.
//
//	u8 *buf = static_cast<u8 *>(kmalloc(size, GFP_KERNEL));
//	scope_exit free_buf([&] { kfree(buf); });
#pragma once

namespace kernel {

template <typename F>
class scope_exit {
public:
	explicit scope_exit(F step) : step_(step) {}
	~scope_exit()
	{
		if (armed_)
			step_();
	}
	scope_exit(const scope_exit &) = delete;
	scope_exit &operator=(const scope_exit &) = delete;

	// The step will not run: its work was done another way.
	void dismiss() { armed_ = false; }

private:
	F step_;
	bool armed_ = true;
};

} // namespace kernel
