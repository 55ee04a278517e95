// The connection policy (RTC::ConnectionPolicy, generated from
// idl/ConnectionPolicy.idl): how a connection queues, what it does when its
// queue is full, and how long one call may take. The one place that says
// its default and its limits; the runtime, the control object and compctl
// all check a policy here.
#pragma once

#include <ConnectionPolicy.hh>
#include <string>

namespace RTC {

// Limits of a policy's numbers (both from 1).
constexpr CORBA::ULong MAX_QUEUE_LENGTH = 1024;
constexpr CORBA::ULong MAX_TIMEOUT_MS = 60000;

// Asynchronous, a queue of 8 samples that keeps the newest, 500 ms per call.
ConnectionPolicy defaultConnectionPolicy();
// `policy` with its zero numbers (queue length, time-out) set to the default's.
ConnectionPolicy withDefaults(ConnectionPolicy policy);
// Empty if `policy` is usable, else why not, e.g. "queue length 2000 is out
// of range (1 to 1024)".
std::string checkPolicy(const ConnectionPolicy& policy);
// The policy in words, e.g. "async, queue 8, keep newest, 500 ms".
std::string describePolicy(const ConnectionPolicy& policy);

}  // namespace RTC
