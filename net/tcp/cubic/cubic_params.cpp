// The "tcp_cubic." parameters with their defaults. Beta and the scaling constant feed
// divisions when CUBIC registers, so they only take values those divisions can use: beta
// below 1024 (a decrease factor under one) and a positive scale.
#include <kernel/errno.h>
#include <kernel/module/moduleparam.h>
#include <lib/text/kstrtox.h>
#include "cubic_internal.h"

namespace kernel {

constinit cubic_parameters cubic_params = {
	.fast_convergence = 1,
	.beta = 717,
	.initial_ssthresh = 0,
	.bic_scale = 41,
	.tcp_friendliness = 1,
	.hystart = 1,
	.hystart_detect = CUBIC_HYSTART_ACK_TRAIN | CUBIC_HYSTART_DELAY,
	.hystart_low_window = 16,
	.hystart_ack_delta = 2,
};

namespace {

int
set_int_within(char *val, const kernel_param *kp, int low, int high)
{
	int value;
	if (!val)
		return -EINVAL;
	const int err = kstrtoint(val, 0, &value);
	if (err)
		return err;
	if (value < low || value > high)
		return -EINVAL;
	*static_cast<int *>(kp->arg) = value;
	return 0;
}

int
set_beta(char *val, const kernel_param *kp)
{
	return set_int_within(val, kp, 0, 1023);
}

// Ten times the scale must fit the 32-bit cube_rtt_scale.
int
set_bic_scale(char *val, const kernel_param *kp)
{
	return set_int_within(val, kp, 1, 0x7fffffff / 10);
}

constinit const param_ops cubic_beta_ops = {
	.flags = 0,
	.set = set_beta,
	.get = param_get_int,
	.free = nullptr,
};

constinit const param_ops cubic_bic_scale_ops = {
	.flags = 0,
	.set = set_bic_scale,
	.get = param_get_int,
	.free = nullptr,
};

} // namespace

kernel_param_register(tcp_cubic_fast_convergence, "tcp_cubic.fast_convergence", &param_ops_int,
		      0644, &cubic_params.fast_convergence);
kernel_param_register(tcp_cubic_beta, "tcp_cubic.beta", &cubic_beta_ops, 0644, &cubic_params.beta);
kernel_param_register(tcp_cubic_initial_ssthresh, "tcp_cubic.initial_ssthresh", &param_ops_int,
		      0644, &cubic_params.initial_ssthresh);
kernel_param_register(tcp_cubic_bic_scale, "tcp_cubic.bic_scale", &cubic_bic_scale_ops, 0444,
		      &cubic_params.bic_scale);
kernel_param_register(tcp_cubic_tcp_friendliness, "tcp_cubic.tcp_friendliness", &param_ops_int,
		      0644, &cubic_params.tcp_friendliness);
kernel_param_register(tcp_cubic_hystart, "tcp_cubic.hystart", &param_ops_int, 0644,
		      &cubic_params.hystart);
kernel_param_register(tcp_cubic_hystart_detect, "tcp_cubic.hystart_detect", &param_ops_int, 0644,
		      &cubic_params.hystart_detect);
kernel_param_register(tcp_cubic_hystart_low_window, "tcp_cubic.hystart_low_window",
		      &param_ops_int, 0644, &cubic_params.hystart_low_window);
kernel_param_register(tcp_cubic_hystart_ack_delta, "tcp_cubic.hystart_ack_delta",
		      &param_ops_int, 0644, &cubic_params.hystart_ack_delta);

} // namespace kernel
