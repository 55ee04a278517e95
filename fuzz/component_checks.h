// Checks the component fuzz targets make on a rig of the component table
// (tests/components): what was published, and how two runs compare.
#pragma once

#include <cmath>
#include <string>

#include "fuzz_input.h"
#include "rig.h"

namespace fuzz {

// Every value published since the first `from` samples is finite.
inline void requireFinitePublished(const components::Rig& rig, std::size_t from,
                                   const std::string& what) {
    const auto& published = rig.published();
    for (std::size_t i = from; i < published.size(); ++i)
        for (double v : published[i].values)
            require(std::isfinite(v),
                    what + ": " + published[i].port + " published " + std::to_string(v));
}

// A rig of the case, its component active and given the samples that
// prepare the case.
inline void activate(components::Rig& rig, const components::Case& c) {
    require(rig.component().activate() == RTC::RTC_OK, c.name + " did not activate");
    rig.feed(c.before);
}

}  // namespace fuzz
