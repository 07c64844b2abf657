#include "util/path.h"

#include <gtest/gtest.h>

namespace qel::path {
namespace {

TEST(PathTest, Clean) {
  // A ".." removes the name before it. With no name left, a relative path keeps it, as a/../../b
  // gives ../b, while the root absorbs it.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//a///b/", "/a/b"},
      {"a/./b/.", "a/b"},
      {"a/b/../c", "a/c"},
      {"a/..", "."},
      {"../../a", "../../a"},
      {"a/../../b", "../b"},
      {"/../a/..", "/"},
      {"/etc/yum.repos.d/../x", "/etc/x"},
  };
  for (auto [path, cleaned] : cases) EXPECT_EQ(detail::clean(path), cleaned) << path;
}

TEST(PathTest, Dir) {
  // A trailing slash does not count as a further level: /a/b/ gives /a.
  const std::pair<const char*, const char*> cases[] = {
      {"a", "."},
      {"", "."},
      {"/a", "/"},
      {"/", "/"},
      {"/etc/x.repo", "/etc"},
      {"dir//sub/./file", "dir/sub"},
      {"/a/b/../c", "/a"},
      {"/a/b/", "/a"},
  };
  for (auto [path, directory] : cases) EXPECT_EQ(dir(path), directory) << path;
}

TEST(PathTest, JoinAndIsAbsolute) {
  EXPECT_EQ(join("/opt/qel/bin", "defaults"), "/opt/qel/bin/defaults");
  // The ".." of the second part cancels conf.
  EXPECT_EQ(join("conf/", "../settings.yml"), "settings.yml");
  EXPECT_EQ(join(".", "deployment.yml"), "deployment.yml");
  EXPECT_EQ(join("", "a//b"), "a/b");
  EXPECT_EQ(join("", ""), "");
  EXPECT_TRUE(isAbsolute("/etc"));
  EXPECT_FALSE(isAbsolute("etc/x"));
  EXPECT_FALSE(isAbsolute(""));
}

TEST(PathTest, ResolveRelative) {
  struct Case {
    std::string base, path, expected;
  };
  const Case cases[] = {
      {"/opt/site/deployment.yml", "settings/server.yml", "/opt/site/settings/server.yml"},
      {"/opt/site/deployment.yml", "/etc/qel/server.yml", "/etc/qel/server.yml"},
      {"/opt/site/deployment.yml", "../shared/./node.yml", "/opt/shared/node.yml"},
      {"/deployment.yml", "s.yml", "/s.yml"},
      {"deployment.yml", "s.yml", "s.yml"},
      {"site/deployment.yml", "s//x.yml", "site/s/x.yml"},
      {"/a//b/./deployment.yml", "s.yml", "/a/b/s.yml"},
      {"/etc/d.yml", "/odd//./path", "/odd//./path"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveRelative(c.base, c.path), c.expected) << c.base << " + " << c.path;
  }
}

}  // namespace
}  // namespace qel::path
