// The component runtime: what a component (or a host program: rtc/Host.h)
// includes.
//
// THE RULE FOR LOCKS AND DELIVERY
//
// 1. Every component has one lock, mutex() (a ComponentMutex). Its lifecycle
//    callbacks, write callbacks and service operations take it around the
//    component's state, including the data variables of its out-ports, and
//    around nothing else. The runtime never holds a component's lock while it
//    calls that component's callbacks.
// 2. A callback stages all its outputs in one critical section: a
//    Publication (rtc/Publication.h) takes the component's lock, the callback
//    changes its state, fills its data variables and stages each out-port,
//    and each staged sample takes its port's next sequence number. The lock
//    is released, then the staged samples are delivered, in the order
//    staged, by direct calls; no lock is held across a delivery. write()
//    outside any lock stages and delivers one sample the same way. A
//    publication or write() made by a thread that holds its component's lock
//    is refused (WriteStatus::LOCK_HELD). So a thread holds at most one
//    component lock at a time and never waits for another while holding it:
//    components that publish to each other from different threads cannot
//    deadlock, and a sample is always whole. A staged sample that holds NaN
//    or an infinity is refused (WriteStatus::NON_FINITE, counted by the port)
//    and not delivered: nothing non-finite leaves a component.
// 3. Order holds per port: one thread at a time delivers a port's samples,
//    in sequence order (the role is taken under the component's lock, while
//    the sample is staged). A sample staged while another thread delivers
//    that port waits in a one-sample mailbox that the delivering thread
//    empties before it returns; a newer sample replaces it there, and a sample older
//    than one delivered is dropped (counted: droppedSamples()). The newest
//    value wins, as control data wants. Between ports there is no order: when
//    two samples' deliveries overlap, a receiver may get frame A, frame B,
//    Jacobian B, and never Jacobian A after Jacobian B.
// 4. A chain of deliveries on one thread (A publishes, B's callback publishes,
//    ...) is bounded: past detail::MAX_DELIVERY_DEPTH nested writes, or past
//    detail::MAX_DELIVERIES_PER_WRITE deliveries for one outermost write, a
//    write is refused (WriteStatus::RECURSION_LIMIT, counted), so a
//    connection cycle of any fan-out ends. Cycles are not refused at connect
//    time: the closed loop itself is one.
// 5. Every published sample carries the time of the measurement it derives
//    from: inside a write callback, the stamp of the sample being handled;
//    otherwise the time of publication (of the lifecycle callback that
//    publishes), on the wall clock (UTC since the epoch, rtc/Clock.h).
//    Stamps on one port never decrease by a small step (overlapping
//    deliveries: the port keeps its last stamp); a step back of more than
//    STAMP_RESTART_AFTER_S is its source's clock going back (a reboot) and
//    starts a new time base, which the port takes and orders from (counted:
//    timeBaseRestarts()). Components never set or read tm themselves.
// 6. A component publishes from the start of onActivated until the callback
//    that turns it inactive (onDeactivated; onAborting and onError) has
//    returned, so its callbacks see it inactive before it can no longer
//    publish; deactivate() returns only once none of its writes is in flight
//    and every sample staged meanwhile is delivered (one left in a mailbox,
//    rule 3, by the thread that empties it), so a stop callback's last sample
//    goes out and after deactivate() has returned nothing more is published.
// 7. Lifecycle operations (activate, deactivate, reset) must not be called
//    from inside a write callback: they wait for the component's execution
//    context, which may be the thread that is delivering.
//
// Typical write callback:
//     void operator()(const RTC::TimedDoubleSeq& v) {
//         RTC::Publication pub(c.mutex());
//         if (!c.active) return;
//         ...fill c.m_out...
//         pub.stage(c.m_outOut);
//     }  // delivered here
#pragma once

#include <rtc/Clock.h>
#include <rtc/ComponentMutex.h>
#include <rtc/CorbaPort.h>
#include <rtc/DataTypes.h>
#include <rtc/Host.h>
#include <rtc/InPort.h>
#include <rtc/Manager.h>
#include <rtc/OnWrite.h>
#include <rtc/OutPort.h>
#include <rtc/Properties.h>
#include <rtc/Publication.h>
#include <rtc/RTObject.h>
#include <rtc/ReturnCode.h>
#include <rtc/RingBuffer.h>
