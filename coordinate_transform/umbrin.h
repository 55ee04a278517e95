// umbrin: re-expresses frames in another coordinate system.
//
// In-port "in": a frame A, the pose of some frame in a coordinate system S, as
// the frame payload (12 values: the rotation matrix row by row, then the
// position; values from the 13th on are ignored). A frame with fewer than 12
// values, or a non-finite value among them, is refused with CORBA::BAD_PARAM
// and changes nothing.
// Out-port "out": T * A for every frame taken while active, where T is the
// pose of S in a coordinate system W, so the result is the same frame's pose
// in W: rotation T.mat * A.mat, position T.mat * A.pos + T.pos.
//
// Service port "ComCt" sets T as "com_ct"; T starts as the identity and lasts
// for the component's whole life.
#pragma once

#include <rtc/RTC.h>

#include <cstdint>

#include "ComCtSVC_impl.h"
#include "frame_payload.h"
#include "lurix.h"

class umbrin;

class ExecCt : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    explicit ExecCt(umbrin* owner) : m_owner(owner) {}
    ~ExecCt() override {}
    void operator()(const RTC::TimedDoubleSeq& value) override;

  private:
    umbrin* m_owner;
};

class umbrin : public RTC::DataFlowComponentBase {
  public:
    static constexpr CORBA::ULong FRAME_VALUES = FRAME_PAYLOAD_VALUES;

    explicit umbrin(RTC::Manager* manager);
    ~umbrin() override;

    RTC::ReturnCode_t onInitialize() override;
    RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onError(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onReset(RTC::UniqueId ec_id) override;

    // The servant, for callers in this process (tests, a host's own code).
    ComCtSVC_impl& service() { return m_ct; }

  private:
    friend class ExecCt;
    void setActive(std::int32_t active);

    RTC::TimedDoubleSeq m_in;
    RTC::InPort<RTC::TimedDoubleSeq, RTC::RingBuffer> m_inIn;
    RTC::TimedDoubleSeq m_out;
    RTC::OutPort<RTC::TimedDoubleSeq, RTC::NullBuffer> m_outOut;
    RTC::CorbaPort m_ComCtPort;
    ComCtSVC_impl m_ct;  // holds T; set_trans takes the component's lock

    std::int32_t m_active;  // activity flag; guarded, with T and m_out, by the lock
    ExecCt* m_execCt;
};

RTC_MODULE_EXPORT void umbrinInit(RTC::Manager* manager);
