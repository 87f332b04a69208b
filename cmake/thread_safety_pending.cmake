# Kernel sources not yet converted to the lock annotations: their functions take a lock in
# one function and release it in another (seq_file start/stop, helpers that drop and retake
# a caller's lock), lock on some paths only, or call annotated helpers from unannotated
# callers. Each is compiled without the analysis until it is converted; every other kernel
# source is checked, and a new warning there fails the build. Remove a file from the list
# once it builds clean.
set(kernel_thread_safety_pending
)
