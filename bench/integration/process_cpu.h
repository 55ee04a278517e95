// The CPU time (user and system) a process and all its living descendants
// have used, from /proc: for a browser, which runs as many processes under
// the one the benchmark started.
#pragma once

#include <sys/types.h>

// Seconds of CPU of `root` and every process below it that is still running.
double cpuSecondsOfTree(pid_t root);
