#include "umbrin.h"

#include <unistd.h>

#include "frame_payload.h"

namespace {
// The component profile: key, value pairs up to the empty key.
// clang-format off
const char* umbrin_spec[] = {
    "implementation_id", "umbrin",
    "type_name",         "umbrin",
    "description",       "coordinate transformation",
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

void ExecCt::operator()(const RTC::TimedDoubleSeq& value) {
    umbrin& c = *m_owner;
    RTC::Publication pub(c.mutex());
    if (c.m_active != 1) return;
    // The in-port has already checked for 12 finite values.
    FRAME a;
    values_to_frame(value.data, a);
    // T on the left: A's pose in S becomes its pose in W. Under the lock,
    // so that every frame sees one whole T.
    FRAME b;
    f_mul(c.m_ct.m_transform, a, b);
    frame_to_values(b, c.m_out.data);
    pub.stage(c.m_outOut);
}

umbrin::umbrin(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_inIn("in", m_in, 64, false, false, 0, 0),
      m_outOut("out", m_out),
      m_ComCtPort("ComCt"),
      m_ct(mutex()),
      m_active(0),
      m_execCt(nullptr) {
    m_execCt = new ExecCt(this);
    m_inIn.setOnWrite(m_execCt);
    m_inIn.expectValues(FRAME_VALUES);
    registerInPort("in", m_inIn);
    registerOutPort("out", m_outOut);
    m_ComCtPort.registerProvider("com_ct", "ComCt", m_ct);
    registerPort(m_ComCtPort);
    m_out.data.length(FRAME_VALUES);
    for (CORBA::ULong i = 0; i < FRAME_VALUES; ++i) m_out.data[i] = 0.0;
}

umbrin::~umbrin() {
    // No delivery may still be inside the callback when it goes.
    m_inIn.disconnectSources();
    m_inIn.setOnWrite(nullptr);
    delete m_execCt;
}

void umbrin::setActive(std::int32_t active) {
    RTC::ComponentLock lock(mutex());
    m_active = active;
}

RTC::ReturnCode_t umbrin::onInitialize() {
    setActive(0);
    return RTC::RTC_OK;
}

RTC::ReturnCode_t umbrin::onActivated(RTC::UniqueId) {
    setActive(1);
    return RTC::RTC_OK;
}

RTC::ReturnCode_t umbrin::onDeactivated(RTC::UniqueId) {
    setActive(0);
    return RTC::RTC_OK;
}

RTC::ReturnCode_t umbrin::onExecute(RTC::UniqueId) {
    // No periodic work: everything happens in the write callback. The sleep
    // keeps the execution context from spinning faster than 100 Hz.
    usleep(IDLE_SLEEP_US);
    return RTC::RTC_OK;
}

RTC::ReturnCode_t umbrin::onError(RTC::UniqueId) {
    setActive(0);
    return RTC::RTC_OK;
}

RTC::ReturnCode_t umbrin::onReset(RTC::UniqueId) {
    setActive(0);
    return RTC::RTC_OK;
}

void umbrinInit(RTC::Manager* manager) {
    RTC::Properties profile(umbrin_spec, 2147483647);
    manager->registerFactory(profile, RTC::Create<umbrin>, RTC::Delete<umbrin>);
}
