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
// 2. write() is called WITHOUT the component's lock. write() takes the lock
//    itself just long enough to copy the data variable into a snapshot, then
//    releases it and delivers the snapshot by direct calls. A write() made by a
//    thread that holds its component's lock is refused (WriteStatus::LOCK_HELD).
//    So a thread holds at most one component lock at a time and never waits
//    for another while holding it: components that publish to each other
//    from different threads cannot deadlock, and a sample is always whole.
// 3. A chain of deliveries on one thread (A publishes, B's callback publishes,
//    ...) is bounded: past detail::MAX_DELIVERY_DEPTH nested writes a write()
//    is refused (WriteStatus::RECURSION_LIMIT), so a connection cycle cannot
//    recurse without bound.
// 4. Several threads may call write() on one port at once; each delivers a
//    whole snapshot.
// 5. A component publishes from the start of onActivated until it leaves the
//    active state; deactivate() returns only once none of its writes is in
//    flight, so after it has returned nothing more is published.
// 6. Lifecycle operations (activate, deactivate, reset) must not be called
//    from inside a write callback: they wait for the component's execution
//    context, which may be the thread that is delivering.
//
// Typical write callback:
//     void operator()(const RTC::TimedDoubleSeq& v) {
//         { RTC::ComponentLock lock(c.mutex()); if (!c.active) return; ...fill c.m_out... }
//         c.m_outOut.write();
//     }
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
#include <rtc/RTObject.h>
#include <rtc/ReturnCode.h>
#include <rtc/RingBuffer.h>
