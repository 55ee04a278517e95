// kelda: forward kinematics of the arm as a component.
//
// In-port "th": 7 joint angles in rad (fewer, or a non-finite one among the
// first 7, is refused with CORBA::BAD_PARAM and nothing is published).
// Out-ports, for every sample accepted while active, in this order:
//   "frame": the tool frame in base coordinates, 12 doubles: the rotation
//            matrix row by row, then the position in mm;
//   "jacob": the 6x7 Jacobian row by row (rows 0-2 linear, mm/rad; rows 3-5
//            angular), base coordinates, reference point the tool point.
// Service "ComFk" (instance "com_fk"): set_tool sets the tool frame relative
// to the flange; it takes effect from the next sample. One lock guards the
// arm model: a sample is always computed with one whole tool.
#pragma once

#include <rtc/RTC.h>

#include <cstdint>

#include "ComFkSVC_impl.h"

class kelda;

class ExecFk : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    explicit ExecFk(kelda* owner) : m_owner(owner) {}
    ~ExecFk() override {}
    void operator()(const RTC::TimedDoubleSeq& value) override;

  private:
    kelda* m_owner;
};

class kelda : public RTC::DataFlowComponentBase {
  public:
    explicit kelda(RTC::Manager* manager);
    ~kelda() override;

    RTC::ReturnCode_t onInitialize() override;
    RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onError(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onReset(RTC::UniqueId ec_id) override;

    // The servant, for callers in this process (tests, a host's own code).
    ComFkSVC_impl& service() { return m_ComFk; }

  private:
    friend class ExecFk;
    void setActive(std::int32_t active);

    RTC::TimedDoubleSeq m_th;
    RTC::InPort<RTC::TimedDoubleSeq, RTC::RingBuffer> m_thIn;
    RTC::TimedDoubleSeq m_frame;
    RTC::OutPort<RTC::TimedDoubleSeq, RTC::NullBuffer> m_frameOut;
    RTC::TimedDoubleSeq m_jacob;
    RTC::OutPort<RTC::TimedDoubleSeq, RTC::NullBuffer> m_jacobOut;
    RTC::CorbaPort m_ComFkPort;
    ComFkSVC_impl m_ComFk;

    std::int32_t m_active;
    ExecFk* m_execFk;
};

RTC_MODULE_EXPORT void keldaInit(RTC::Manager* manager);
