// The keys of a secure demo: a throwaway keys folder made afresh for one run,
// with the system's authority, one host certificate per host line of the
// wiring file (named as the line) and the operator certificate the demo
// itself connects with.
#pragma once

#include <string>

#include "wiring.h"

constexpr const char* DEMO_OPERATOR = "armdemo";

// The folder's name in the demo's output folder.
constexpr const char* DEMO_KEYS_FOLDER = "armdemo-keys";

// Makes `dir` a new keys folder for the hosts of `wiring`, replacing the
// keys of an earlier demo there (never a folder without the demo's own
// certificate). False with one sentence.
bool makeDemoKeys(const std::string& dir, const compctl::Wiring& wiring, std::string* error);
