// halmir: a velocity-controlled 7-joint arm, simulated.
//
// In-port "vel": joint velocities in rad/s, at least 7 values, all finite and
// each within 1e3 rad/s in magnitude (a shorter or non-finite command is
// refused with CORBA::BAD_PARAM by the in-port, a faster one by the write
// callback with minor RTC::MINOR_OUT_OF_RANGE; a refused command changes
// nothing). Each command is stamped with its time of receipt.
// Out-port "th": the 7 joint angles in rad, published at every execution.
//
// Each command acts from its receipt until the next one's, measured on the
// component's clock (monotonic by default): at full strength for 0.1 s, then
// scaled by exp(-(age - 0.1) / 0.2), so the arm comes to rest when its
// controller falls silent (a lone command moves a joint by 0.3 s times its
// speed in all). The motion is integrated exactly, piece by piece: a command
// that arrives adds the motion of the one it replaces up to its receipt, and
// each execution adds that of the held one up to now, then publishes the
// angles. So the motion does not depend on how often the simulator executes,
// however many commands arrive between two executions. The stopping
// callbacks zero the command and drop the motion not yet integrated: the arm
// stands at the angles last published.
//
// Every member below is guarded by the component's lock: the write callback
// runs on whichever thread delivers, the rest on the execution context's.
#pragma once

#include <rtc/RTC.h>

#include <array>

// Seconds from b to a (negative if a is earlier), in single precision.
float calc_tm_dif(RTC::Time a, RTC::Time b);
// Staleness factor: 1 for t <= t0 (or NaN), exp((t0 - t) / tau) beyond.
float calc_decay(double t, double t0, double tau);

class halmir;

class VelCB : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    explicit VelCB(halmir* owner) : m_owner(owner) {}
    ~VelCB() override {}
    void operator()(const RTC::TimedDoubleSeq& value) override;

  private:
    halmir* m_owner;
};

class halmir : public RTC::DataFlowComponentBase {
  public:
    static constexpr int JOINTS = 7;
    // Largest joint speed accepted on "vel" (rad/s): far beyond any real arm,
    // and small enough that the angles integrated from it stay finite.
    static constexpr double MAX_JOINT_SPEED = 1e3;
    using Joints = std::array<double, JOINTS>;

    explicit halmir(RTC::Manager* manager);
    ~halmir() override;

    RTC::ReturnCode_t onInitialize() override;
    RTC::ReturnCode_t onFinalize() override;
    RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onAborting(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onError(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onReset(RTC::UniqueId ec_id) override;

    // The clock that times the integration and the sleeps (tests step a
    // ManualClock). Set before activation; the clock must outlive the component.
    void setClock(RTC::Clock& clock);

    // Snapshots, taken under the component's lock.
    Joints angles();
    Joints velocities();

  private:
    friend class VelCB;
    void stop();  // zero the commanded velocities
    // With the lock held: adds the motion of the held command, from the
    // later of its receipt and the last execution up to `until`, to m_moved.
    void addHeldMotion(RTC::Time until);

    RTC::TimedDoubleSeq m_vel;
    RTC::InPort<RTC::TimedDoubleSeq, RTC::RingBuffer> m_velIn;
    RTC::TimedDoubleSeq m_th;
    RTC::OutPort<RTC::TimedDoubleSeq, RTC::NullBuffer> m_thOut;

    RTC::Time tm_vel{};   // receipt of the held command, or the last activation
    RTC::Time tm_exec{};  // the last execution, or the last activation
    Joints vel{};         // the held command
    Joints th{};          // the angles last published
    Joints m_moved{};     // motion of the commands replaced since the last execution
    VelCB* m_velCB;
    RTC::Clock* m_clock;
};

RTC_MODULE_EXPORT void halmirInit(RTC::Manager* manager);
