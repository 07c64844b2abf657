/*
 * Walks the table of family traits row by row and checks that its fields are filled in and usable.
 * Word lists go through helpers that reject an empty list or an empty word, and search phrases are
 * also checked for capitals. Format strings are expanded with sample values, because a wrong
 * placeholder shows up only when the form is formatted.
 */
#include "platform/family_traits.h"

#include <cstddef>
#include <span>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace qel::platform {
namespace {

// A form filled in with every name the installer gives it: a misspelt name throws instead.
std::string filled(std::string_view form) {
  // fmt::runtime puts off the check of the form to this call; arguments that a form does not use
  // are ignored.
  return fmt::format(fmt::runtime(form), fmt::arg("version", "10.11"),
                     fmt::arg("distribution", "distribution"), fmt::arg("major", "9"));
}

// An empty list needs its own check, as the loop would pass over it without a failure.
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
    // Relies on the known families being numbered from 0 to kFamilyCount - 1, with kUnknown
    // outside that range.
    const auto family = static_cast<OSFamily>(index);
    SCOPED_TRACE(osFamilyName(family));
    const FamilyTraits* row = familyTraits(family);
    // Ends the test on a missing row, since everything below reads through the pointer.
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
    // A throwing form is reported as a failure of this family, and the loop goes on to the next
    // one.
    EXPECT_NO_THROW({
      EXPECT_FALSE(filled(row->productRepositorySuffix).empty());
      EXPECT_TRUE(filled(row->mariaDBRepository.url).starts_with("https://"));
    });
  }
  EXPECT_EQ(familyTraits(OSFamily::kUnknown), nullptr);
}

}  // namespace
}  // namespace qel::platform
