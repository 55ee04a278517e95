// LoopProbe: the benchmark's own component, which the loop's processes
// connect to like any other.
// In-ports: "joint_vel" (the solver's joint velocities; for each sample the
// time from its stamp to its arrival here is recorded), "arm_th" (the
// simulator's angles, the newest kept), "frame" (the tool frame, the newest
// kept). Out-ports: "th" (angles, when the benchmark stands in for the
// simulator), "vel" (joint velocities, to bring the arm to a posture), "ref"
// (frame control's reference). Register the factory, then create
// "looprobe" through the manager so that its in-ports are offered.
#pragma once

#include <rtc/RTC.h>

#include <array>
#include <cstdint>
#include <vector>

class LoopProbe : public RTC::DataFlowComponentBase {
  public:
    using Joints = std::array<double, 7>;
    using Frame = std::array<double, 12>;  // rotation row by row, then position (mm)

    static void registerFactory(RTC::Manager* manager);

    explicit LoopProbe(RTC::Manager* manager);
    ~LoopProbe() override;

    // Drops what was recorded and records the latency of every joint_vel
    // sample from now on (up to `capacity` of them; none is allocated per
    // sample).
    void startRecording(std::size_t capacity);
    // The latencies (ns) recorded since startRecording(); recording stops.
    std::vector<double> stopRecording();
    // Counts of samples taken on each in-port since creation.
    std::uint64_t jointVelocities();
    std::uint64_t angleSamples();
    std::uint64_t frames();
    // The newest angles / frame; false if none came yet.
    bool angles(Joints* out);
    bool frame(Frame* out);

    RTC::WriteStatus publishAngles(const Joints& th);
    RTC::WriteStatus publishVelocity(const Joints& vel);
    RTC::WriteStatus publishReference(const Frame& ref);
    const RTC::OutPortBase& anglesPort() const { return m_thOut; }

  private:
    void takeJointVelocity(const RTC::TimedDoubleSeq& value);
    void takeAngles(const RTC::TimedDoubleSeq& value);
    void takeFrame(const RTC::TimedDoubleSeq& value);
    template <std::size_t N>
    RTC::WriteStatus publish(RTC::TimedDoubleSeq& variable, RTC::OutPort<RTC::TimedDoubleSeq>& port,
                             const std::array<double, N>& values);

    RTC::TimedDoubleSeq m_jointVel, m_armTh, m_frameIn, m_th, m_vel, m_ref;
    // Each routes one in-port's samples to its take... function.
    RTC::OnWriteMember<LoopProbe, RTC::TimedDoubleSeq> m_onJointVel, m_onArmTh, m_onFrame;
    RTC::InPort<RTC::TimedDoubleSeq> m_jointVelIn, m_armThIn, m_frameInPort;
    RTC::OutPort<RTC::TimedDoubleSeq> m_thOut, m_velOut, m_refOut;

    // Under mutex():
    bool m_recording = false;
    std::vector<double> m_latencyNs;
    std::uint64_t m_jointVelCount = 0, m_angleCount = 0, m_frameCount = 0;
    bool m_haveAngles = false, m_haveFrame = false;
    Joints m_lastAngles{};
    Frame m_lastFrame{};
};
