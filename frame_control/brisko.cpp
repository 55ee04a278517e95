#include "brisko.h"

#include <unistd.h>

#include "frame_payload.h"

namespace {
// The component profile: key, value pairs up to the empty key.
// clang-format off
const char* brisko_spec[] = {
    "implementation_id", "brisko",
    "type_name",         "brisko",
    "description",       "motion control in task coordinate",
    "version",           "1.0",
    "vendor",            "Dolvane, KORV",
    "category",          "brisko",
    "activity_type",     "DataFlowComponent",
    "max_instance",      "10",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
// clang-format on

constexpr useconds_t IDLE_SLEEP_US = 10000;
}  // namespace

void ExecRef::operator()(const RTC::TimedDoubleSeq& value) {
    brisko& c = *m_owner;
    RTC::Publication pub(c.mutex());
    if (c.m_active != 1) return;
    values_to_frame(value.data, c.m_ref_frame);  // 12 finite values: checked by the port
    // An explicit reference wins over the hold rule of the first current
    // frame, even if it arrives before any current frame.
    c.m_first_frame = 0;
    // A new reference is always announced as not reached, even when the
    // tool stands at it already: the next current frame decides.
    c.m_last_state = 0;
    c.m_state.data = 0;
    pub.stage(c.m_stateOut);
}

void ExecCur::operator()(const RTC::TimedDoubleSeq& value) {
    brisko& c = *m_owner;
    // The state is staged with the velocity that reached it, under the lock
    // that recorded the change, so a watcher never sees an older state after
    // a newer one.
    RTC::Publication pub(c.mutex());
    if (c.m_active != 1) return;
    values_to_frame(value.data, c.m_cur_frame);
    if (c.m_first_frame == 1) {
        // No reference since the activation: hold where the tool is.
        c.m_first_frame = 0;
        f_ass(c.m_cur_frame, c.m_ref_frame);
    }
    double lin[3];
    double ang[3];
    c.m_planner.calc_vel(c.m_ref_frame, c.m_cur_frame, lin, ang);
    for (CORBA::ULong i = 0; i < 3; ++i) {
        c.m_vel.data[i] = lin[i];
        c.m_vel.data[3 + i] = ang[i];
    }
    if (pub.stage(c.m_velOut) == RTC::WriteStatus::OK) c.m_moved = true;
    if (c.m_planner.m_reached != c.m_last_state) {
        c.m_last_state = c.m_planner.m_reached;
        c.m_state.data = c.m_last_state;
        pub.stage(c.m_stateOut);
    }
}

brisko::brisko(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_ref_frmIn("ref_frm", m_ref_frm, 64, false, false, 0, 0),
      m_cur_frmIn("cur_frm", m_cur_frm, 64, false, false, 0, 0),
      m_velOut("vel", m_vel),
      m_stateOut("state", m_state),
      m_ComFrmCtrlPort("ComFrmCtrl"),
      m_planner(mutex()),
      m_execRef(nullptr),
      m_execCur(nullptr),
      m_active(0),
      m_first_frame(1),
      m_ref_frame(),
      m_cur_frame(),
      m_last_state(0),
      m_moved(false) {
    m_execRef = new ExecRef(this);
    m_execCur = new ExecCur(this);
    m_ref_frmIn.setOnWrite(m_execRef);
    m_cur_frmIn.setOnWrite(m_execCur);
    m_ref_frmIn.expectValues(FRAME_VALUES);
    m_cur_frmIn.expectValues(FRAME_VALUES);
    registerInPort("ref_frm", m_ref_frmIn);
    registerInPort("cur_frm", m_cur_frmIn);
    registerOutPort("vel", m_velOut);
    registerOutPort("state", m_stateOut);
    m_ComFrmCtrlPort.registerProvider("com_brisko", "ComFrmCtrl", m_planner);
    registerPort(m_ComFrmCtrlPort);

    m_vel.data.length(VEL_VALUES);
    for (CORBA::ULong i = 0; i < VEL_VALUES; ++i) m_vel.data[i] = 0.0;
    m_state.data = 0;
    m_planner.set_param(1.0, 200.0, 200.0);
    RTC::ComponentLock lock(mutex());
    m_planner.m_tolerance = 1.0;
    m_planner.m_reached = 0;
}

brisko::~brisko() {
    // No delivery may still be inside a callback when it goes.
    m_ref_frmIn.disconnectSources();
    m_cur_frmIn.disconnectSources();
    m_ref_frmIn.setOnWrite(nullptr);
    m_cur_frmIn.setOnWrite(nullptr);
    delete m_execRef;
    delete m_execCur;
}

void brisko::setActive(int active) {
    RTC::ComponentLock lock(mutex());
    m_active = active;
    m_first_frame = 1;
    m_moved = false;
}

void brisko::stop() {
    // No velocity is staged after the zero. One staged before may still be
    // in delivery on another thread: the zero then waits for that thread,
    // which delivers it next, before the stop's deactivation returns.
    RTC::Publication pub(mutex());
    m_active = 0;
    m_first_frame = 1;
    if (!m_moved) return;
    m_moved = false;
    for (CORBA::ULong i = 0; i < VEL_VALUES; ++i) m_vel.data[i] = 0.0;
    pub.stage(m_velOut);
}

RTC::ReturnCode_t brisko::onInitialize() {
    setActive(0);
    return RTC::RTC_OK;
}

RTC::ReturnCode_t brisko::onActivated(RTC::UniqueId) {
    setActive(1);
    return RTC::RTC_OK;
}

RTC::ReturnCode_t brisko::onDeactivated(RTC::UniqueId) {
    stop();
    return RTC::RTC_OK;
}

RTC::ReturnCode_t brisko::onExecute(RTC::UniqueId) {
    // No periodic work: everything happens in the write callbacks. The sleep
    // keeps the execution context from spinning faster than 100 Hz.
    usleep(IDLE_SLEEP_US);
    return RTC::RTC_OK;
}

// On the way into the error state onAborting stops at once, so no frame taken
// meanwhile publishes a velocity; onError (then called again and again in that
// state) and onReset stop too, for a caller that reaches them another way.
RTC::ReturnCode_t brisko::onAborting(RTC::UniqueId) {
    stop();
    return RTC::RTC_OK;
}

RTC::ReturnCode_t brisko::onError(RTC::UniqueId) {
    stop();
    return RTC::RTC_OK;
}

RTC::ReturnCode_t brisko::onReset(RTC::UniqueId) {
    stop();
    return RTC::RTC_OK;
}

void briskoInit(RTC::Manager* manager) {
    RTC::Properties profile(brisko_spec, 2147483647);
    manager->registerFactory(profile, RTC::Create<brisko>, RTC::Delete<brisko>);
}
