/*
 * Checks the protocol that runs many commands through one long-lived shell. A frame carries a
 * marker, a command line and optional input to the session script; the script answers on both
 * streams, and SessionReply cuts each answer out at its marker. The first tests feed hand-written
 * replies to the reader alone, the later ones send real frames through dash and bash. Replies have
 * to be read in the order of their frames, each with the marker its frame was built with.
 */
#include "exec/session_protocol.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/local_executor.h"
#include "exec/quoting.h"
#include "support/temp_dir.h"

namespace qel::exec {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The session's two streams, read reply by reply.
struct Streams {
  std::string_view output;
  std::string_view errors;

  // Each add call returns how many bytes belonged to this reply. Dropping exactly those leaves
  // both views at the start of the next reply, so a wrong count would show up in the following
  // command.
  SessionReply next(const std::string& marker) {
    SessionReply reply(marker);
    output.remove_prefix(reply.addOutput(output));
    errors.remove_prefix(reply.addErrors(errors));
    return reply;
  }
};

TEST(SessionReplyTest, ReadsTheReplyInPiecesOfAnySize) {
  const std::string marker = sessionMarker();
  // The line feed before the closing marker belongs to the protocol and not to the output, so
  // "a\0b\n" comes back without it. The closing line on the output carries the exit status, and
  // the opening line on the errors carries the process group.
  const std::string output = std::string("a\0b\n", 4) + "\n" + marker + " 7\nNEXT";
  const std::string errors = marker + " 4711\nwarning\n" + "\n" + marker + "\nNEXT";
  // Small pieces split the marker and the numbers at many places; the largest size delivers the
  // whole output in one call.
  for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{5}, output.size()}) {
    SCOPED_TRACE(size);
    SessionReply reply(marker);
    std::size_t taken = 0;
    for (std::size_t at = 0; at < output.size(); at += size) {
      taken += reply.addOutput(std::string_view(output).substr(at, size));
    }
    for (std::size_t at = 0; at < errors.size(); at += size) {
      taken += reply.addErrors(std::string_view(errors).substr(at, size));
    }
    ASSERT_TRUE(reply.complete());
    // The four bytes of NEXT on each stream belong to the following reply and must not be counted,
    // even when they arrive in the same piece as the end marker.
    EXPECT_EQ(taken, output.size() - 4 + errors.size() - 4);
    EXPECT_EQ(reply.result().standardOutput, std::string("a\0b\n", 4));
    EXPECT_EQ(reply.result().standardError, "warning\n");
    EXPECT_EQ(reply.result().exitCode, 7);
    EXPECT_EQ(reply.processGroup(), 4711);
  }
}

TEST(SessionReplyTest, IsIncompleteWithoutBothEndMarkers) {
  const std::string marker = sessionMarker();
  SessionReply reply(marker);
  std::ignore = reply.addOutput("out" + marker + " 0\n");  // no line feed before the marker
  std::ignore = reply.addErrors(marker + " 12\n\n" + marker + "\n");
  // Without a line feed before it the marker counts as ordinary output, so the reply stays open.
  // The process group is available all the same, because the opening line alone supplies it.
  EXPECT_FALSE(reply.complete());
  EXPECT_EQ(reply.processGroup(), 12);
}

// The session script run by dash (Debian's /bin/sh) and bash (that of the Red Hat and SUSE
// families), fed every frame at once: each command gets exactly its input, its own streams byte
// for byte and its exit status, and leaves nothing behind for the next one.
class SessionShellTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SessionShellTest, RunsEachFrameAsACommandOfItsOwn) {
  struct Case {
    std::string commandLine;
    std::optional<std::string> input;
    std::string output;
    std::string errors;
    int status;
  };
  const std::string payload("pay\0load\nno final line feed", 27);
  // The order of the rows matters. "head -c 1" leaves "yz" unread, and the next cat must not
  // receive it. The row after "cd /; x=set; umask 077" checks that none of the three carried over,
  // and "sleep 0.2; echo after" gives a surviving background loop time to show itself. Death by a
  // signal is reported as 128 plus its number: TERM gives 143 and KILL gives 137.
  const Case cases[] = {
      {R"(printf 'a\0b')", std::nullopt, std::string("a\0b", 3), "", 0},
      {"printf '%s|' \"  lead\" '' 'back\\\n\nslash\\'\n", std::nullopt,
       "  lead||back\\\n\nslash\\|", "", 0},
      {"cat", payload, payload, "", 0},
      {"cat; cat; echo end", payload, payload + "end\n", "", 0},
      {"head -c 1", std::string("xyz"), "x", "", 0},
      {"cat; echo none", std::nullopt, "none\n", "", 0},
      {"cat; echo empty", std::string(), "empty\n", "", 0},
      {"echo problem >&2; exit 3", std::nullopt, "", "problem\n", 3},
      {"trap 'echo trapped' EXIT; exit 1", std::nullopt, "trapped\n", "", 1},
      {"exit 255", std::nullopt, "", "", 255},
      {"kill -TERM $$", std::nullopt, "", "", 143},
      {"cat; kill -KILL $$", std::string("in"), "in", "", 137},
      {"cd /; x=set; umask 077; echo changed", std::nullopt, "changed\n", "", 0},
      {R"(echo "[$x]"; umask; case $PWD in /) echo root;; *) echo kept;; esac)", std::nullopt,
       "[]\n0022\nkept\n", "", 0},
      {"(while :; do echo late; sleep 0.01; done) & sleep 0.1; echo done", std::nullopt, "", "", 0},
      {"(while :; do echo late; sleep 0.01; done) & head -c 1; sleep 0.1; echo done",
       std::string("xyz"), "", "", 0},
      {"sleep 0.2; echo after", std::nullopt, "after\n", "", 0},
      {"head -c 10485760 /dev/zero", std::nullopt, std::string(10485760, '\0'), "", 0},
  };
  std::vector<std::string> markers;
  std::string frames;
  for (const Case& c : cases) {
    markers.push_back(sessionMarker());
    // Each command line runs in an sh of its own, so exit, trap and kill $$ act on that shell and
    // not on the session.
    frames += sessionFrame(markers.back(), shellJoin({"sh", "-c", c.commandLine}), c.input);
  }
  qel::testing::TempDir dir;
  Command session{
      {GetParam(), "-c", std::string(sessionShellScript())}, dir.path().string(), {}, frames};
  Outcome outcome = LocalExecutor().run({}, session);
  ASSERT_FALSE(outcome.error) << outcome.error.message();
  EXPECT_EQ(outcome.result.exitCode, 0) << outcome.result.standardError;

  ASSERT_TRUE(outcome.result.standardOutput.starts_with(sessionReadyLine()));
  // The views point into the strings of outcome, which therefore has to outlive streams.
  Streams streams{std::string_view(outcome.result.standardOutput).substr(sessionReadyLine().size()),
                  outcome.result.standardError};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.commandLine);
    SessionReply reply = streams.next(markers[i]);
    ASSERT_TRUE(reply.complete());
    EXPECT_TRUE(reply.processGroup().has_value());
    const Result& result = reply.result();
    if (c.commandLine.starts_with("(while")) {
      // Its background child wrote until the session killed the command's process group, which
      // may be a moment after the command itself ended; the next command sees none of it.
      EXPECT_THAT(result.standardOutput, HasSubstr("done\n"));
    } else {
      EXPECT_EQ(result.standardOutput, c.output);
    }
    EXPECT_EQ(result.standardError, c.errors);
    EXPECT_EQ(result.exitCode, c.status);
    // This pair of lines would mean that a background loop of an earlier command was still writing
    // during this one.
    EXPECT_THAT(result.standardOutput, Not(HasSubstr("late\nafter")));
  }
  // Leftover bytes would mean that the session wrote something outside every reply.
  EXPECT_EQ(streams.output, "");
  EXPECT_EQ(streams.errors, "");
}

TEST_P(SessionShellTest, MissingProgramEndsTheSessionBeforeItIsReady) {
  // The overlay hides head from the script, while the shell itself is still found on the PATH of
  // the test process. The ready line is missing from the output, so a caller can tell that the
  // waiting frame never ran.
  Command session{{GetParam(), "-c", std::string(sessionShellScript())},
                  "",
                  {{"PATH", "/nonexistent"}},
                  sessionFrame(sessionMarker(), "echo ran", std::nullopt)};
  Outcome outcome = LocalExecutor().run({}, session);
  ASSERT_FALSE(outcome.error) << outcome.error.message();
  EXPECT_EQ(outcome.result.exitCode, 127);
  EXPECT_EQ(outcome.result.standardOutput, "");
  EXPECT_EQ(outcome.result.standardError, "head: not found\n");
}

// Both shells have to be installed, because each test above runs once with each.
INSTANTIATE_TEST_SUITE_P(Shells, SessionShellTest, ::testing::Values("dash", "bash"));

}  // namespace
}  // namespace qel::exec
