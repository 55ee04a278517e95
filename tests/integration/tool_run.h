// Forwards to the shared helper (tests/common/tool_run.h).
#pragma once
#include "../common/tool_run.h"
