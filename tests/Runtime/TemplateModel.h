#pragma once
// A small model of the template rules: the expander that replaced one directive at a time.
#include <cstdint>
#include <string>

#include "Runtime/RequestResolver.h"

namespace pagelark::model {

struct TModelResult {
    std::string page;     // the page after the last pass that completed
    int passes = 0;       // passes completed
    bool failed = false;  // a pass failed (growth bound or extraction)
};

// Expands page as the resolver did, with the growth bound measured from page's size.
TModelResult ExpandWithModel(shared::TSiteArchive& files, std::string rootDir, std::string page, int64_t maxGrowth);

}  // namespace pagelark::model
