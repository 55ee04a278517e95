// CORBA exceptions in plain words, from exceptions made here.
#include <gtest/gtest.h>

#include <Remote.hh>

#include "errors.h"

namespace compctl {
namespace {

// Builds CORBA exceptions locally, with no ORB or host running, and checks the sentence
// describeFailure makes of each. A table pairs each exception with the expected wording, and one
// loop passes them all through the same call. Rows of the same type differ in their minor code,
// because the code alone can change the sentence: BAD_PARAM with 0x52544301 says the sample is too
// short, with 0 that the values were refused, and with 0x41540007 it prints the code itself.
TEST(FailureWords, EachExceptionGetsItsSentence) {
    // Goes into every expected sentence except the ControlError one, which is the exception's own
    // reason alone.
    const std::string what = "port kelda0.th at h:1";
    const struct {
        // A reference to the base keeps the derived type, which a copy would slice off. The
        // temporaries in the braces live as long as the array, so the loop can still use them.
        const CORBA::Exception& e;
        const char* expected;
    } cases[] = {
        {CORBA::TRANSIENT(0, CORBA::COMPLETED_NO),
         "cannot reach port kelda0.th at h:1: nothing answers there"},
        {CORBA::COMM_FAILURE(0, CORBA::COMPLETED_MAYBE),
         "the connection to port kelda0.th at h:1 broke during the call"},
        {CORBA::TIMEOUT(0, CORBA::COMPLETED_MAYBE),
         "port kelda0.th at h:1 did not answer within 750 ms"},
        {CORBA::OBJECT_NOT_EXIST(0, CORBA::COMPLETED_NO),
         "port kelda0.th at h:1 does not exist there (unknown component or port)"},
        {CORBA::BAD_PARAM(0x52544301, CORBA::COMPLETED_NO),
         "port kelda0.th at h:1 refused the sample: it is too short"},
        {CORBA::BAD_PARAM(0x52544302, CORBA::COMPLETED_NO),
         "port kelda0.th at h:1 refused the sample: a value is not finite"},
        {CORBA::BAD_PARAM(0x52544303, CORBA::COMPLETED_NO),
         "port kelda0.th at h:1 refused the sample: it is of the wrong type"},
        {CORBA::BAD_PARAM(0x52544304, CORBA::COMPLETED_NO),
         "port kelda0.th at h:1 refused the sample: a value is out of range"},
        {CORBA::BAD_PARAM(0x52544305, CORBA::COMPLETED_NO),
         "port kelda0.th at h:1 refused the sample: its component is not active, so the "
         "sample was not taken; activate it first"},
        {CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO),
         "port kelda0.th at h:1 refused the values (out of range or not usable)"},
        {CORBA::BAD_PARAM(0x41540007, CORBA::COMPLETED_NO),
         "port kelda0.th at h:1 refused the call: bad parameter (minor code 0x41540007)"},
        {CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO),
         "port kelda0.th at h:1 does not offer this operation"},
        {CORBA::NO_MEMORY(3, CORBA::COMPLETED_NO),
         "the call to port kelda0.th at h:1 failed: NO_MEMORY (minor code 0x00000003)"},
        {RTC::ControlError("no component 'kelda7'"), "no component 'kelda7'"},
        // Refused for the role: this process has no keys, so "this tool".
        {CORBA::NO_PERMISSION(0x52544381, CORBA::COMPLETED_NO),
         "this tool (observer) may not make this call to port kelda0.th at h:1: it needs the "
         "operator role"},
        {CORBA::NO_PERMISSION(0x52544391, CORBA::COMPLETED_NO),
         "this tool (observer) may not make this call to port kelda0.th at h:1: it needs the "
         "host or operator role"},
        {CORBA::NO_PERMISSION(0x525443a3, CORBA::COMPLETED_NO),
         "this tool (host) may not make this call to port kelda0.th at h:1: it needs the "
         "observer or operator role"},
        {CORBA::NO_PERMISSION(7, CORBA::COMPLETED_NO),
         "port kelda0.th at h:1 refused the call: no permission (minor code 0x00000007)"},
    };
    for (const auto& c : cases) {
        // The 750 is the time limit in ms that the TIMEOUT row expects to read back.
        const std::string text = describeFailure(c.e, what, 750);
        // Compares the start only, so text may follow the expected words.
        EXPECT_EQ(text.rfind(c.expected, 0), 0u) << c.e._name() << ": " << text;
        // Searches the whole text, including whatever follows the checked start: a failure must
        // stay on one line.
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace compctl
