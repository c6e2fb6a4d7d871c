// SPDX-License-Identifier: Apache-2.0
// The library's definitions of its log lines against the bytes the design fixes for them.

#include "diagnostics.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "fixed_lines.h"

namespace {

using zurevave::DiagnosticLine;
using zurevave_test::FixedLine;
using zurevave_test::kFixedLines;

TEST(DiagnosticsTest, EachDefinitionHasTheFixedBytesAndPriority) {
  for (const FixedLine& fixed : kFixedLines) {
    SCOPED_TRACE(fixed.name);
    const DiagnosticLine& defined = zurevave::LineOf(fixed.diagnostic);
    EXPECT_EQ(std::string(defined.text), fixed.text)
        << "the library's text of " << fixed.name << " differs from the fixed one";
    EXPECT_EQ(defined.priority, fixed.priority) << fixed.name;
  }
}

TEST(DiagnosticsTest, TheTableStatesEveryDefinitionOnce) {
  std::set<int> stated;
  for (const FixedLine& fixed : kFixedLines) {
    EXPECT_TRUE(stated.insert(static_cast<int>(fixed.diagnostic)).second) << fixed.name;
  }
  EXPECT_EQ(stated.size(), std::size(zurevave::kDiagnosticLines))
      << "a definition that no fixed line states";
}

}  // namespace
