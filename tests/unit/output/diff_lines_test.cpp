/*
 * Checks that diffLines turns a step's diff into the lines a reader sees, with one table row per
 * kind of change. Each row pairs a modules::StepDiff with the exact lines expected, so order,
 * spacing and the leading sign all count. The rows share no state, and one loop at the end runs
 * them.
 */
#include "output/diff_lines.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qel::output {
namespace {

// A file gives its --- and +++ lines first, then remarks in parentheses, then its hunks. A package
// with an earlier version shows both, so 1.1-1 replaced by 1.0-1 still starts with a plus,
// although the version goes down.
TEST(DiffLinesTest, EachKindOfChange) {
  const struct {
    const char* name;
    // Fields a row leaves out keep their defaults and add no text: a package without a version is
    // just "+ expect".
    modules::StepDiff diff;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing", {}, {}},
      {"new file",
       {.files = {{.path = "/etc/x.list",
                   .created = true,
                   .hunks = {{.header = "@@ -0,0 +1 @@", .lines = {"+deb x"}}}}}},
       {"--- /etc/x.list", "+++ /etc/x.list", "(new file)", "@@ -0,0 +1 @@", "+deb x"}},
      {"same content, other mode",
       {.files = {{.path = "/etc/x", .mode = "0644 -> 0600"}}},
       {"--- /etc/x", "+++ /etc/x", "(mode 0644 -> 0600)"}},
      {"new directory with its owner",
       {.files = {{.path = "/data", .created = true, .directory = true, .owner = "svc:svc"}}},
       {"--- /data", "+++ /data", "(new directory)", "(owner svc:svc)"}},
      {"packages",
       {.packages = {{.name = "firewalld", .version = "1.3.3-1"},
                     {.name = "expect"},
                     {.name = "old", .version = "2", .removed = true},
                     {.name = "mervanth-node", .version = "1.0-1", .previousVersion = "1.1-1"}}},
       {"+ firewalld 1.3.3-1", "+ expect", "- old 2", "+ mervanth-node 1.1-1 -> 1.0-1"}},
      {"services",
       {.services = {{.name = "svc",
                      .active = modules::StateChange{"inactive", "active"},
                      .enabled = modules::StateChange{"disabled", "enabled"}},
                     {.name = "other", .enabled = modules::StateChange{"disabled", "enabled"}}}},
       {"svc: inactive -> active, disabled -> enabled", "other: disabled -> enabled"}},
      {"restart and what asked for it",
       {.services = {{.name = "svc",
                      .active = modules::StateChange{"active", "restarted"},
                      .triggeredBy = {"Install it", "SSL - update keystore path (Payara)"}}}},
       {"svc: active -> restarted (Install it, SSL - update keystore path (Payara))"}},
      {"firewall and key material",
       {.firewall = {{.item = "port 8181/tcp", .configurations = {"runtime", "permanent"}}},
        .created = {"/etc/ssl/key.pem"}},
       {"+ port 8181/tcp (runtime, permanent)", "+ /etc/ssl/key.pem"}},
  };
  // EXPECT_EQ lets later rows run after a mismatch, and the name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(diffLines(c.diff), c.lines) << c.name;
}

}  // namespace
}  // namespace qel::output
