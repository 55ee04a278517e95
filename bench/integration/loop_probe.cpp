/*
 * Takes samples from three in-ports and sends the caller's own values on three out-ports. Each
 * in-port callback locks the component's mutex and counts the sample, then keeps a copy of it or,
 * while recording, stores its latency. The reading functions take the same mutex, so they see
 * whole samples even when deliveries run on another thread. Publishing copies a fixed-size array
 * into the variable bound to the out-port, then writes the port.
 */
#include "loop_probe.h"

namespace {
// The component profile: key, value pairs up to the empty key.
// clang-format off
const char* looprobe_spec[] = {
    "implementation_id", "looprobe",
    "type_name",         "looprobe",
    "description",       "latency probe of the closed loop",
    "version",           "1.0",
    "vendor",            "armctl",
    "category",          "bench",
    "activity_type",     "DataFlowComponent",
    "max_instance",      "1",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
// clang-format on

template <std::size_t N>
void copyValues(const RTC::TimedDoubleSeq& sample, std::array<double, N>& out) {
    for (CORBA::ULong i = 0; i < N; ++i) out[i] = sample.data[i];
}
}  // namespace

void LoopProbe::registerFactory(RTC::Manager* manager) {
    RTC::Properties profile(looprobe_spec, 2147483647);
    manager->registerFactory(profile, RTC::Create<LoopProbe>, RTC::Delete<LoopProbe>);
}

// Members are built in the header's order: sample variables, callbacks, then ports, so what a port
// is bound to exists before it. Keep that order, since destruction runs backwards and must take
// the ports first.
LoopProbe::LoopProbe(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_onJointVel(this, &LoopProbe::takeJointVelocity),
      m_onArmTh(this, &LoopProbe::takeAngles),
      m_onFrame(this, &LoopProbe::takeFrame),
      m_jointVelIn("joint_vel", m_jointVel),
      m_armThIn("arm_th", m_armTh),
      m_frameInPort("frame", m_frameIn),
      m_thOut("th", m_th),
      m_velOut("vel", m_vel),
      m_refOut("ref", m_ref) {
    m_jointVelIn.setOnWrite(&m_onJointVel);
    m_jointVelIn.expectValues(7);
    m_armThIn.setOnWrite(&m_onArmTh);
    // The 7 here and the 12 for "frame" must stay equal to the sizes of Joints and Frame:
    // copyValues reads that many elements without looking at the sample's length.
    m_armThIn.expectValues(7);
    m_frameInPort.setOnWrite(&m_onFrame);
    m_frameInPort.expectValues(12);
    registerInPort("joint_vel", m_jointVelIn);
    registerInPort("arm_th", m_armThIn);
    registerInPort("frame", m_frameInPort);
    registerOutPort("th", m_thOut);
    registerOutPort("vel", m_velOut);
    registerOutPort("ref", m_refOut);
}

LoopProbe::~LoopProbe() {
    // No delivery may still be inside a callback when the callbacks go.
    for (auto* in : {&m_jointVelIn, &m_armThIn, &m_frameInPort}) {
        in->disconnectSources();
        in->setOnWrite(nullptr);
    }
}

void LoopProbe::startRecording(std::size_t capacity) {
    std::vector<double> fresh;
    // Allocates before locking, so no delivery waits for it. The old buffer, swapped into `fresh`,
    // is freed after the unlock because `fresh` outlives the lock.
    fresh.reserve(capacity);
    RTC::ComponentLock lock(mutex());
    m_latencyNs.swap(fresh);
    m_recording = true;
}

std::vector<double> LoopProbe::stopRecording() {
    std::vector<double> out;
    RTC::ComponentLock lock(mutex());
    m_recording = false;
    // Leaves m_latencyNs empty, so a second call without a new start returns nothing.
    out.swap(m_latencyNs);
    return out;
}

std::uint64_t LoopProbe::jointVelocities() {
    RTC::ComponentLock lock(mutex());
    return m_jointVelCount;
}

std::uint64_t LoopProbe::angleSamples() {
    RTC::ComponentLock lock(mutex());
    return m_angleCount;
}

std::uint64_t LoopProbe::frames() {
    RTC::ComponentLock lock(mutex());
    return m_frameCount;
}

bool LoopProbe::angles(Joints* out) {
    RTC::ComponentLock lock(mutex());
    // Until a first sample has come, *out is left untouched.
    if (m_haveAngles) *out = m_lastAngles;
    return m_haveAngles;
}

bool LoopProbe::frame(Frame* out) {
    RTC::ComponentLock lock(mutex());
    if (m_haveFrame) *out = m_lastFrame;
    return m_haveFrame;
}

void LoopProbe::takeJointVelocity(const RTC::TimedDoubleSeq& value) {
    // The clock first: the lock is not part of the chain being measured. It
    // is the clock the runtime stamps samples with.
    const std::int64_t arrival = RTC::toNanoseconds(RTC::wallClock().now());
    RTC::ComponentLock lock(mutex());
    ++m_jointVelCount;
    const std::int64_t stamp = RTC::toNanoseconds(value.tm);
    // A sample with a zero stamp is counted but not timed, and a full buffer drops further
    // latencies instead of growing. The subtraction is done in integers, before the conversion to
    // double can round: arrival 5,000,000 and stamp 3,800,000 store 1,200,000.
    if (m_recording && stamp != 0 && m_latencyNs.size() < m_latencyNs.capacity())
        m_latencyNs.push_back(static_cast<double>(arrival - stamp));
}

void LoopProbe::takeAngles(const RTC::TimedDoubleSeq& value) {
    RTC::ComponentLock lock(mutex());
    copyValues(value, m_lastAngles);
    m_haveAngles = true;
    ++m_angleCount;
}

void LoopProbe::takeFrame(const RTC::TimedDoubleSeq& value) {
    RTC::ComponentLock lock(mutex());
    copyValues(value, m_lastFrame);
    m_haveFrame = true;
    ++m_frameCount;
}

template <std::size_t N>
RTC::WriteStatus LoopProbe::publish(RTC::TimedDoubleSeq& variable,
                                    RTC::OutPort<RTC::TimedDoubleSeq>& port,
                                    const std::array<double, N>& values) {
    {
        RTC::ComponentLock lock(mutex());
        // The sequence needs its length before elements are assigned; N is deduced from the array,
        // 7 or 12.
        variable.data.length(N);
        for (CORBA::ULong i = 0; i < N; ++i) variable.data[i] = values[i];
    }
    return port.write();
}

RTC::WriteStatus LoopProbe::publishAngles(const Joints& th) { return publish(m_th, m_thOut, th); }

RTC::WriteStatus LoopProbe::publishVelocity(const Joints& vel) {
    return publish(m_vel, m_velOut, vel);
}

RTC::WriteStatus LoopProbe::publishReference(const Frame& ref) {
    return publish(m_ref, m_refOut, ref);
}
