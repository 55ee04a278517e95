#include "halmir.h"

#include <cmath>

namespace {
// The component profile: key, value pairs up to the empty key.
// clang-format off
const char* halmir_spec[] = {
    "implementation_id", "halmir",
    "type_name",         "halmir",
    "description",       "simulator of velocity controlled 7dof arm",
    "version",           "1.0",
    "vendor",            "Dolvane, KORV",
    "category",          "halmir",
    "activity_type",     "DataFlowComponent",
    "max_instance",      "10",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
// clang-format on

constexpr double STALE_AFTER_S = 0.1;
constexpr double DECAY_TAU_S = 0.2;
constexpr unsigned long PERIOD_SLEEP_US = 10000;

// Seconds of full-strength motion that a command gives over the first `age`
// seconds after its receipt: the integral of its staleness factor.
double fullStrengthSeconds(double age) {
    if (!(age > 0.0)) return 0.0;
    if (age <= STALE_AFTER_S) return age;
    return STALE_AFTER_S - DECAY_TAU_S * std::expm1((STALE_AFTER_S - age) / DECAY_TAU_S);
}

const RTC::Time& later(const RTC::Time& a, const RTC::Time& b) {
    return RTC::orderKey(a) < RTC::orderKey(b) ? b : a;
}
}  // namespace

float calc_tm_dif(RTC::Time a, RTC::Time b) {
    return static_cast<float>(RTC::secondsBetween(b, a));
}

float calc_decay(double t, double t0, double tau) {
    if (t > t0) return static_cast<float>(std::exp((t0 - t) / tau));
    return 1.0f;
}

void VelCB::operator()(const RTC::TimedDoubleSeq& value) {
    // The in-port has already checked for 7 finite values. A speed beyond the
    // bound is refused here, before anything changes, so that the writer
    // hears of it and the in-port counts the sample as refused, unbuffered.
    for (int k = 0; k < halmir::JOINTS; ++k) {
        if (!(std::fabs(value.data[k]) <= halmir::MAX_JOINT_SPEED))
            throw CORBA::BAD_PARAM(RTC::MINOR_OUT_OF_RANGE, CORBA::COMPLETED_NO);
    }
    halmir& c = *m_owner;
    RTC::ComponentLock lock(c.mutex());
    const RTC::Time now = c.m_clock->now();
    c.addHeldMotion(now);  // the replaced command acted until now
    c.tm_vel = now;
    for (int k = 0; k < halmir::JOINTS; ++k) c.vel[k] = value.data[k];
}

halmir::halmir(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_velIn("vel", m_vel, 64, false, false, 0, 0),
      m_thOut("th", m_th),
      m_velCB(nullptr),
      m_clock(&RTC::monotonicClock()) {
    m_velCB = new VelCB(this);
    m_velIn.setOnWrite(m_velCB);
    m_velIn.expectValues(JOINTS);
    registerInPort("vel", m_velIn);
    registerOutPort("th", m_thOut);
}

halmir::~halmir() {
    // No delivery may still be inside the callback when it goes.
    m_velIn.disconnectSources();
    m_velIn.setOnWrite(nullptr);
    delete m_velCB;
}

void halmir::setClock(RTC::Clock& clock) {
    RTC::ComponentLock lock(mutex());
    m_clock = &clock;
}

halmir::Joints halmir::angles() {
    RTC::ComponentLock lock(mutex());
    return th;
}

halmir::Joints halmir::velocities() {
    RTC::ComponentLock lock(mutex());
    return vel;
}

void halmir::stop() {
    RTC::ComponentLock lock(mutex());
    vel.fill(0.0);
    m_moved.fill(0.0);
}

void halmir::addHeldMotion(RTC::Time until) {
    const double sinceReceipt = RTC::secondsBetween(tm_vel, until);
    const double alreadyIntegrated = RTC::secondsBetween(tm_vel, later(tm_vel, tm_exec));
    const double seconds =
        fullStrengthSeconds(sinceReceipt) - fullStrengthSeconds(alreadyIntegrated);
    if (!(seconds > 0.0)) return;
    for (int k = 0; k < JOINTS; ++k) m_moved[k] += vel[k] * seconds;
}

RTC::ReturnCode_t halmir::onInitialize() {
    RTC::ComponentLock lock(mutex());
    m_th.data.length(JOINTS);
    vel.fill(0.0);
    th.fill(0.0);
    return RTC::RTC_OK;
}

RTC::ReturnCode_t halmir::onFinalize() { return RTC::RTC_OK; }

RTC::ReturnCode_t halmir::onActivated(RTC::UniqueId) {
    RTC::Clock* clock;
    {
        RTC::Publication pub(mutex());
        vel.fill(0.0);
        m_moved.fill(0.0);
        const RTC::Time now = m_clock->now();
        tm_vel = now;
        tm_exec = now;
        for (int k = 0; k < JOINTS; ++k) m_th.data[k] = th[k];
        clock = m_clock;
        pub.stage(m_thOut);
    }
    clock->sleep_us(PERIOD_SLEEP_US);
    return RTC::RTC_OK;
}

RTC::ReturnCode_t halmir::onExecute(RTC::UniqueId) {
    RTC::Clock* clock;
    {
        // The clock is read under the lock, so no command is stamped after
        // "now" and no interval is negative.
        RTC::Publication pub(mutex());
        const RTC::Time now = m_clock->now();
        addHeldMotion(now);
        tm_exec = now;
        for (int k = 0; k < JOINTS; ++k) {
            th[k] += m_moved[k];
            m_moved[k] = 0.0;
            m_th.data[k] = th[k];
        }
        clock = m_clock;
        pub.stage(m_thOut);
    }
    clock->sleep_us(PERIOD_SLEEP_US);
    return RTC::RTC_OK;
}

RTC::ReturnCode_t halmir::onDeactivated(RTC::UniqueId) {
    stop();
    return RTC::RTC_OK;
}

RTC::ReturnCode_t halmir::onAborting(RTC::UniqueId) {
    stop();
    return RTC::RTC_OK;
}

RTC::ReturnCode_t halmir::onError(RTC::UniqueId) {
    stop();
    return RTC::RTC_OK;
}

RTC::ReturnCode_t halmir::onReset(RTC::UniqueId) {
    stop();
    return RTC::RTC_OK;
}

void halmirInit(RTC::Manager* manager) {
    RTC::Properties profile(halmir_spec, 2147483647);
    manager->registerFactory(profile, RTC::Create<halmir>, RTC::Delete<halmir>);
}
