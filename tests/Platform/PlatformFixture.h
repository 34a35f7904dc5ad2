#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "Platform/Shell.h"
#include "Support/TestSupport.h"

namespace pagelark::test {}  // namespace pagelark::test
