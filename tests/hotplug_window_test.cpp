// Filled in by the work on ports.
#include <gtest/gtest.h>
