// solver: joint velocities for a task velocity, by damped least squares.
//
// In-ports (each refuses, with CORBA::BAD_PARAM and nothing changed, a sample
// with too few values or a non-finite one among them):
//   "vel":   task velocity, 6 doubles: linear (mm/s) then angular (rad/s),
//            expressed in the task frame (ComSolver::set_task_frame);
//   "jacob": the 6x7 Jacobian row by row, as the forward kinematics publishes
//            it (rows 0-2 linear, mm/rad; rows 3-5 angular; base coordinates);
//   "th":    7 joint angles (rad), used only by the pull toward the rest
//            posture; until one has arrived the pull is off.
// Out-port "joint_vel": 7 joint velocities (rad/s).
//
// While active, every accepted "vel" sample gives at most one "joint_vel",
// solved (dls.h) with a Jacobian and joint angles of the same measurement:
// the solver pairs samples by their stamps (tm), which the runtime sets to the
// time of the measurement a sample derives from. Delivery does not bring the
// three in a fixed order (within one process the velocity computed from a
// pose may come before that pose's Jacobian; across processes any order is
// possible), so:
//   - a velocity whose Jacobian, and angles when the rest pull uses them
//     (rest weight above zero and angles received), carry its stamp or a
//     later one is solved at once, with the latest of them;
//   - otherwise it waits, and is solved as soon as they have arrived. Only
//     the newest waiting velocity is kept: a newer one replaces it, an older
//     one is dropped. So at most one solve per velocity, and none until a
//     velocity has come.
// Data newer than the velocity is used rather than none: its own was passed
// over (a connection delivers only the newest sample when it falls behind)
// or the velocity came late, and the latest Jacobian describes the pose in
// which the joint velocities will act. Data older than the velocity is never
// used when both carry a stamp.
// A stamp of zero means "not stamped" (a runtime that does not stamp): it
// pairs with anything, so unstamped samples are solved at once with the
// latest data, and an unstamped velocity that comes before any Jacobian is
// dropped, not kept.
// Nothing is published until a first Jacobian has arrived since the last
// activation: a Jacobian kept from before may describe a pose the arm has
// since left; for the same reason a waiting velocity does not outlive a stop.
// So the solver falls silent as soon as task velocities stop coming.
//
// A task velocity of exactly zero means "stand still" (a frame control that
// stops publishes one, stamped with the time it stopped, and no Jacobian of
// that stamp ever comes): it is answered at once with zero joint velocities,
// the rest pull left out, as soon as a Jacobian has arrived since the
// activation, and it drops the velocity waiting, so the stop is not undone by
// a velocity that was older than it.
//
// A source restarted with its clock behind its old stamps: on each input the
// stamps of one source never decrease, so a stamped sample older than the
// last one stamped on its input means that its source started again (its
// host restarted; or another writer on that input). Without this the solver
// would keep waiting for data as new as its old stamps and fall silent for
// as long as the clock is behind, or pair a new velocity with the old pose.
// So such a sample drops what is held that is newer than it: the Jacobian,
// the waiting velocity; angles newer than it are kept but no longer pair
// (the rest pull waits for fresh ones rather than going without them). Then
// the sample is taken as usual and the pairing goes on from its stamp. Any
// step back counts, however small: a tolerance would let a restart behind by
// less than it stall the loop for that long, while normal data never steps
// back on one input. Each such step counts (sourceRestarts()).
//
// Service port "ComSolver" (instance "com_solver") changes the settings while
// it runs; a change applies from the next solve on.
//
// One lock, the component's mutex, guards the settings, the stored samples,
// the waiting velocity and the out-port's data; "joint_vel" is written after
// releasing it, by whichever callback solved.
#pragma once

#include <rtc/RTC.h>

#include <cstdint>

#include "ComSolverSVC_impl.h"
#include "dls.h"

class solver : public RTC::DataFlowComponentBase {
  public:
    explicit solver(RTC::Manager* manager);
    ~solver() override;

    RTC::ReturnCode_t onInitialize() override;
    RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onError(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onReset(RTC::UniqueId ec_id) override;

    // The servant, for callers in this process (tests, a host's own code).
    ComSolverSVC_impl& service() { return m_ComSolver; }

    // Inputs whose stamps went back, since construction.
    std::uint64_t sourceRestarts();

  private:
    enum Source { VEL, JACOB, TH, SOURCES };

    void takeVelocity(const RTC::TimedDoubleSeq& value);
    void takeJacobian(const RTC::TimedDoubleSeq& value);
    void takeAngles(const RTC::TimedDoubleSeq& value);
    void setActive(std::int32_t active);
    // With the lock held: notes the stamp of a sample on `input` and, if it
    // went back, drops what is held that is newer (a restarted source);
    // whether the stored data may serve velocity v stamped `stamp`; solving
    // the waiting velocity if it now may; one solve into the out-port's data.
    void noteStamp(Source input, std::uint64_t stamp);
    bool pairedWith(const Dls::TaskVector& v, std::uint64_t stamp) const;
    bool solveWaitingIfPaired();
    void solveInto(const Dls::TaskVector& v);

    // Each routes one in-port's samples to its take... function. Declared
    // before the ports so that they outlive the ports' connections.
    using Input = RTC::OnWriteMember<solver, RTC::TimedDoubleSeq>;
    Input m_onVel;
    Input m_onJacob;
    Input m_onTh;

    RTC::TimedDoubleSeq m_vel;
    RTC::InPort<RTC::TimedDoubleSeq, RTC::RingBuffer> m_velIn;
    RTC::TimedDoubleSeq m_jacob;
    RTC::InPort<RTC::TimedDoubleSeq, RTC::RingBuffer> m_jacobIn;
    RTC::TimedDoubleSeq m_th;
    RTC::InPort<RTC::TimedDoubleSeq, RTC::RingBuffer> m_thIn;
    RTC::TimedDoubleSeq m_jointVel;
    RTC::OutPort<RTC::TimedDoubleSeq, RTC::NullBuffer> m_jointVelOut;
    RTC::CorbaPort m_ComSolverPort;
    ComSolverSVC_impl m_ComSolver;

    // Guarded by the lock, with the settings in m_ComSolver and m_jointVel.
    std::int32_t m_active;
    bool m_haveJacobian;
    bool m_haveAngles;
    bool m_anglesStale;  // held angles predate a restarted source: they pair with nothing
    Dls::Jacobian m_J;
    Dls::JointVector m_angles;
    // Stamps as RTC::orderKey numbers, which order like time (0: not stamped).
    std::uint64_t m_jacobianStamp;
    std::uint64_t m_anglesStamp;
    bool m_velWaiting;
    std::uint64_t m_waitingStamp;
    Dls::TaskVector m_waitingVel;
    // The last stamp of each input since the activation (0: none yet).
    std::uint64_t m_lastStamp[SOURCES];
    std::uint64_t m_sourceRestarts;
};

RTC_MODULE_EXPORT void solverInit(RTC::Manager* manager);
