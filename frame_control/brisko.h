// brisko: drives the arm's tool toward a reference frame in task coordinates.
//
// In-port "ref_frm": the reference frame. In-port "cur_frm": the tool's current
// frame. Both carry the frame payload: 12 values, the rotation matrix row by
// row, then the position x, y, z; values from the 13th on are ignored. A frame
// with fewer than 12 values, or a non-finite value among them, is refused with
// CORBA::BAD_PARAM and changes nothing.
//
// Out-port "vel" (6 values): for every current frame taken while active, the
// task-space velocity toward the reference, linear (x, y, z, position units
// per second) then angular (about x, y, z, rad/s), in the frames' coordinate
// system, as the planner computes it.
// Out-port "state" (TimedLong): 1 once the planner finds the reference
// reached, 0 while the tool is moved toward it. Published when the state
// changes, and 0 for every new reference.
//
// Service port "ComFrmCtrl" offers the planner's parameters as "com_brisko".
//
// After each activation the first current frame becomes the reference (the
// tool holds where it is), unless a reference has arrived since the
// activation: a reference that was accepted is never silently replaced.
//
// Every stop (onDeactivated, onAborting, onError, onReset) turns the
// component inactive and, if it published a velocity since its activation,
// publishes a zero velocity on "vel" before its ports fall silent: the newest
// sample is then "stand still", so a solver that acts on its newest input
// stops the arm instead of holding the last motion. The zero is staged under
// the same lock as the velocities, after the flag that stops them, so none of
// them is delivered after it, and it is delivered before the stop's
// deactivation returns, even while another thread still delivers a velocity
// staged before (the runtime's rule 6, rtc/RTC.h).
#pragma once

#include <rtc/RTC.h>

#include "ComFrmCtrlSVC_impl.h"
#include "frame_payload.h"
#include "lurix.h"

class brisko;

class ExecRef : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    explicit ExecRef(brisko* owner) : m_owner(owner) {}
    ~ExecRef() override {}
    void operator()(const RTC::TimedDoubleSeq& value) override;

  private:
    brisko* m_owner;
};

class ExecCur : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    explicit ExecCur(brisko* owner) : m_owner(owner) {}
    ~ExecCur() override {}
    void operator()(const RTC::TimedDoubleSeq& value) override;

  private:
    brisko* m_owner;
};

class brisko : public RTC::DataFlowComponentBase {
  public:
    static constexpr CORBA::ULong FRAME_VALUES = FRAME_PAYLOAD_VALUES;
    static constexpr CORBA::ULong VEL_VALUES = 6;

    explicit brisko(RTC::Manager* manager);
    ~brisko() override;

    RTC::ReturnCode_t onInitialize() override;
    RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onAborting(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onError(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onReset(RTC::UniqueId ec_id) override;

    // The servant, for callers in this process (tests, a host's own code).
    ComFrmCtrlSVC_impl& service() { return m_planner; }

  private:
    friend class ExecRef;
    friend class ExecCur;
    // Sets the activity flag and re-arms the hold rule: the next current frame
    // becomes the reference unless a reference comes first.
    void setActive(int active);
    // Turns the component inactive (setActive(0)) and publishes the zero
    // velocity of a stop if a velocity went out since the activation.
    void stop();

    RTC::TimedDoubleSeq m_ref_frm;
    RTC::InPort<RTC::TimedDoubleSeq, RTC::RingBuffer> m_ref_frmIn;
    RTC::TimedDoubleSeq m_cur_frm;
    RTC::InPort<RTC::TimedDoubleSeq, RTC::RingBuffer> m_cur_frmIn;
    RTC::TimedDoubleSeq m_vel;
    RTC::OutPort<RTC::TimedDoubleSeq, RTC::NullBuffer> m_velOut;
    RTC::TimedLong m_state;
    RTC::OutPort<RTC::TimedLong, RTC::NullBuffer> m_stateOut;
    RTC::CorbaPort m_ComFrmCtrlPort;
    ComFrmCtrlSVC_impl m_planner;

    ExecRef* m_execRef;
    ExecCur* m_execCur;
    // The state below, the data variables of the out-ports and the planner's
    // members are guarded by the component's lock; the planner's set_param
    // takes the same lock.
    int m_active;
    int m_first_frame;  // 1 until the first current frame or reference after activation
    FRAME m_ref_frame;
    FRAME m_cur_frame;
    int m_last_state;  // the reach state last published on "state"
    bool m_moved;      // a velocity was published since the activation
};

RTC_MODULE_EXPORT void briskoInit(RTC::Manager* manager);
