// SPDX-License-Identifier: Apache-2.0
// Links only where GoogleTest was compiled on this build's C++ standard library: the failure
// message takes std::string.
#include <gtest/gtest.h>

#include <string>

TEST(Prebuilt, Fits) { EXPECT_EQ(std::string("a"), "a"); }
