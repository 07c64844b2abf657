#include "platform/family_traits.h"

#include <cstddef>
#include <span>
#include <string>

#include <gtest/gtest.h>

namespace qel::platform {
namespace {

void expectWords(std::span<const std::string_view> words, const char* field) {
  EXPECT_FALSE(words.empty()) << field;
  for (std::string_view word : words) EXPECT_FALSE(word.empty()) << field;
}

// The verdicts look for the phrases in the package manager's output lower-cased: a phrase with a
// capital letter would never be found.
void expectPhrases(std::span<const std::string_view> phrases, const char* field) {
  expectWords(phrases, field);
  for (std::string_view phrase : phrases) {
    for (char c : phrase) EXPECT_FALSE(c >= 'A' && c <= 'Z') << field << ": " << phrase;
  }
}

TEST(FamilyTraitsTest, EveryFamilyHasACompleteRow) {
  for (std::size_t index = 0; index < kFamilyCount; ++index) {
    const auto family = static_cast<OSFamily>(index);
    SCOPED_TRACE(osFamilyName(family));
    const FamilyTraits* row = familyTraits(family);
    ASSERT_NE(row, nullptr);

    const PackageManagerForms& manager = row->packageManager;
    EXPECT_FALSE(manager.program.empty());
    if (manager.programOnMajor) {
      EXPECT_FALSE(manager.programOnMajor->major.empty());
      EXPECT_FALSE(manager.programOnMajor->program.empty());
    }
    expectWords(manager.refreshArgs, "refreshArgs");
    EXPECT_FALSE(manager.refreshName.empty());
    expectWords(manager.confirmFlags, "confirmFlags");
    expectWords(manager.simulateFlags, "simulateFlags");
    EXPECT_FALSE(manager.versionSeparator.empty());
    EXPECT_FALSE(manager.downgradeVerb.empty());
    expectWords(manager.installedVersionQuery, "installedVersionQuery");

    expectPhrases(row->phrases.nothingToDo, "nothingToDo");
    expectPhrases(row->phrases.unchanged, "unchanged");
    expectPhrases(row->phrases.changed, "changed");

    EXPECT_TRUE(row->packageReposDir.starts_with("/")) << row->packageReposDir;
  }
  EXPECT_EQ(familyTraits(OSFamily::kUnknown), nullptr);
}

}  // namespace
}  // namespace qel::platform
