#include "sorvat.h"

#include <unistd.h>

namespace {
// The component profile: key, value pairs up to the empty key.
// clang-format off
const char* sorvat_spec[] = {
    "implementation_id", "sorvat",
    "type_name",         "sorvat",
    "description",       "sorvat",
    "version",           "1.0",
    "vendor",            "Dolvane, KORV",
    "category",          "umbrin",
    "activity_type",     "SPORADIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "10",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
// clang-format on

constexpr useconds_t IDLE_SLEEP_US = 10000;
}  // namespace

void ExecVel::operator()(const RTC::TimedDoubleSeq& value) {
    sorvat& c = *m_owner;
    RTC::Publication pub(c.mutex());
    if (c.m_active != 1) return;
    // The in-port has already checked for 7 finite values. Only the y
    // column changes; J stays the identity set by onInitialize.
    for (CORBA::ULong i = 0; i < sorvat::JOINTS; ++i)
        c.m_y_jacob.data[sorvat::COLUMNS * i] = value.data[i];
    pub.stage(c.m_y_jacobOut);
}

sorvat::sorvat(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_velIn("vel", m_vel, 64, false, false, 0, 0),
      m_y_jacobOut("y_jacob", m_y_jacob),
      m_execVel(nullptr),
      m_active(0) {
    m_execVel = new ExecVel(this);
    m_velIn.setOnWrite(m_execVel);
    m_velIn.expectValues(JOINTS);
    registerInPort("vel", m_velIn);
    registerOutPort("y_jacob", m_y_jacobOut);
    m_y_jacob.data.length(Y_JACOB_VALUES);
    for (CORBA::ULong i = 0; i < Y_JACOB_VALUES; ++i) m_y_jacob.data[i] = 0.0;
}

sorvat::~sorvat() {
    // No delivery may still be inside the callback when it goes.
    m_velIn.disconnectSources();
    m_velIn.setOnWrite(nullptr);
    delete m_execVel;
}

void sorvat::setActive(std::int32_t active) {
    RTC::ComponentLock lock(mutex());
    m_active = active;
}

RTC::ReturnCode_t sorvat::onInitialize() {
    RTC::ComponentLock lock(mutex());
    m_active = 0;
    // y column all zero, J the identity.
    for (CORBA::ULong i = 0; i < JOINTS; ++i) {
        for (CORBA::ULong k = 0; k < COLUMNS; ++k) m_y_jacob.data[COLUMNS * i + k] = 0.0;
        m_y_jacob.data[COLUMNS * i + 1 + i] = 1.0;
    }
    return RTC::RTC_OK;
}

RTC::ReturnCode_t sorvat::onActivated(RTC::UniqueId) {
    setActive(1);
    return RTC::RTC_OK;
}

RTC::ReturnCode_t sorvat::onDeactivated(RTC::UniqueId) {
    setActive(0);
    return RTC::RTC_OK;
}

RTC::ReturnCode_t sorvat::onExecute(RTC::UniqueId) {
    // No periodic work: everything happens in the write callback. The sleep
    // keeps the execution context from spinning faster than 100 Hz.
    usleep(IDLE_SLEEP_US);
    return RTC::RTC_OK;
}

RTC::ReturnCode_t sorvat::onError(RTC::UniqueId) {
    setActive(0);
    return RTC::RTC_OK;
}

RTC::ReturnCode_t sorvat::onReset(RTC::UniqueId) {
    setActive(0);
    return RTC::RTC_OK;
}

void sorvatInit(RTC::Manager* manager) {
    RTC::Properties profile(sorvat_spec, 2147483647);
    manager->registerFactory(profile, RTC::Create<sorvat>, RTC::Delete<sorvat>);
}
