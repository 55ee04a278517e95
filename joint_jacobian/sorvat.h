// sorvat: turns joint-velocity commands into the augmented matrix [y | J] of
// the linear system J x = y, with J the 7x7 identity, for an outside solver.
//
// In-port "vel": joint velocities in rad/s, at least 7 values, all finite (a
// shorter or non-finite command is refused with CORBA::BAD_PARAM and changes
// nothing); values from the 8th on are ignored.
// Out-port "y_jacob" (56 values): 7 rows of 8, row after row. Row i belongs to
// joint i (0 at the base): element 8i is the commanded velocity of joint i,
// elements 8i+1 .. 8i+7 are row i of J, so element 8i+1+j is J(i, j) and the
// ones sit at 1, 10, 19, 28, 37, 46 and 55. One sample per command taken
// while active; nothing else publishes.
#pragma once

#include <rtc/RTC.h>

#include <cstdint>

class sorvat;

class ExecVel : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    explicit ExecVel(sorvat* owner) : m_owner(owner) {}
    ~ExecVel() override {}
    void operator()(const RTC::TimedDoubleSeq& value) override;

  private:
    sorvat* m_owner;
};

class sorvat : public RTC::DataFlowComponentBase {
  public:
    static constexpr CORBA::ULong JOINTS = 7;
    static constexpr CORBA::ULong COLUMNS = JOINTS + 1;
    static constexpr CORBA::ULong Y_JACOB_VALUES = JOINTS * COLUMNS;

    explicit sorvat(RTC::Manager* manager);
    ~sorvat() override;

    RTC::ReturnCode_t onInitialize() override;
    RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onError(RTC::UniqueId ec_id) override;
    RTC::ReturnCode_t onReset(RTC::UniqueId ec_id) override;

  private:
    friend class ExecVel;
    void setActive(std::int32_t active);

    RTC::TimedDoubleSeq m_vel;
    RTC::InPort<RTC::TimedDoubleSeq, RTC::RingBuffer> m_velIn;
    RTC::TimedDoubleSeq m_y_jacob;
    RTC::OutPort<RTC::TimedDoubleSeq, RTC::NullBuffer> m_y_jacobOut;

    ExecVel* m_execVel;
    std::int32_t m_active;  // activity flag; guarded, with m_y_jacob, by the lock
};

RTC_MODULE_EXPORT void sorvatInit(RTC::Manager* manager);
