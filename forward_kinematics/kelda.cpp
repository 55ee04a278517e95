/*
 * Computes the tool frame and the Jacobian inside the in-port's write callback, so each accepted
 * sample is handled as it arrives and there is no periodic step. The lifecycle methods only switch
 * an activity flag, which the callback tests under the component's lock. The servant takes that
 * same lock for a tool change, so a new tool waits for the sample in progress.
 */
#include "kelda.h"

#include "frame_payload.h"

namespace {
// The component profile: key, value pairs up to the empty key.
// clang-format off
const char* kelda_spec[] = {
    "implementation_id", "kelda",
    "type_name",         "kelda",
    "description",       "forward kinema of PA10",
    "version",           "1.0",
    "vendor",            "Dolvane, KORV",
    "category",          "fk_7dof",
    "activity_type",     "DataFlowComponent",
    "max_instance",      "10",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
// clang-format on

constexpr CORBA::ULong JOINTS = 7;
// 6 Jacobian rows times 7 joints.
constexpr CORBA::ULong JACOBIAN_VALUES = 42;
}  // namespace

void ExecFk::operator()(const RTC::TimedDoubleSeq& value) {
    kelda& c = *m_owner;
    // The frame and the Jacobian of one sample are staged together, then
    // delivered in that order once the lock is released.
    RTC::Publication pub(c.mutex());
    // While inactive, a sample is dropped with nothing staged.
    if (c.m_active != 1) return;
    double th[JOINTS];
    // expectValues in the constructor makes these seven reads valid; further values are ignored.
    for (CORBA::ULong k = 0; k < JOINTS; ++k) th[k] = value.data[k];
    FK& model = c.m_ComFk.model();
    model.calc_fk(th);
    FRAME tool;
    model.link_frame(7, &tool);
    frame_to_values(tool, c.m_frame.data);
    double J[6][7];
    model.jacob(J);
    // Row-major layout: J[3][2], for example, goes to index 7 * 3 + 2 = 23.
    for (int r = 0; r < 6; ++r)
        for (int j = 0; j < 7; ++j) c.m_jacob.data[7 * r + j] = J[r][j];
    pub.stage(c.m_frameOut);
    pub.stage(c.m_jacobOut);
}

kelda::kelda(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_thIn("th", m_th, 64, false, false, 0, 0),
      m_frameOut("frame", m_frame),
      m_jacobOut("jacob", m_jacob),
      m_ComFkPort("ComFk"),
      m_ComFk(mutex()),
      m_active(0),
      m_execFk(nullptr) {
    m_execFk = new ExecFk(this);
    m_thIn.setOnWrite(m_execFk);
    m_thIn.expectValues(JOINTS);
    registerInPort("th", m_thIn);
    registerOutPort("frame", m_frameOut);
    registerOutPort("jacob", m_jacobOut);
    m_ComFkPort.registerProvider("com_fk", "ComFk", m_ComFk);
    registerPort(m_ComFkPort);
    // Sized once here because the callback writes by index, which does not lengthen a sequence.
    m_frame.data.length(FRAME_PAYLOAD_VALUES);
    m_jacob.data.length(JACOBIAN_VALUES);
}

kelda::~kelda() {
    // No delivery may still be inside the callback when it goes.
    m_thIn.disconnectSources();
    // Detached before the delete so that the port never holds a dangling pointer.
    m_thIn.setOnWrite(nullptr);
    delete m_execFk;
}

// Waits for a sample being computed; one already staged may still go out afterwards.
void kelda::setActive(std::int32_t active) {
    RTC::ComponentLock lock(mutex());
    m_active = active;
}

RTC::ReturnCode_t kelda::onInitialize() {
    setActive(0);
    return RTC::RTC_OK;
}

RTC::ReturnCode_t kelda::onActivated(RTC::UniqueId) {
    setActive(1);
    return RTC::RTC_OK;
}

RTC::ReturnCode_t kelda::onDeactivated(RTC::UniqueId) {
    setActive(0);
    return RTC::RTC_OK;
}

// Samples are then dropped until the next activation.
RTC::ReturnCode_t kelda::onError(RTC::UniqueId) {
    setActive(0);
    return RTC::RTC_OK;
}

RTC::ReturnCode_t kelda::onReset(RTC::UniqueId) {
    setActive(0);
    return RTC::RTC_OK;
}

void keldaInit(RTC::Manager* manager) {
    RTC::Properties profile(kelda_spec, 2147483647);
    manager->registerFactory(profile, RTC::Create<kelda>, RTC::Delete<kelda>);
}
