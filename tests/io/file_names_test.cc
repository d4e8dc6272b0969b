/*
 * Typed names are resolved against a simulated machine, and the tests check the full name that
 * results, the error raised, or the wildcard mark. Each call of the helper builds its own rig, so
 * no directory or drive setting carries over between names. The helper catches a raised error and
 * returns it beside the name, so a test has to look at the error before the name means anything.
 */
#include "io/file_names.h"

#include <gtest/gtest.h>

#include <string>

#include "support/io_rig.h"

namespace tandifex {
namespace {

// An empty error means the resolution returned normally. After a raise, resolved keeps its initial
// value, because the assignment in resolve is never reached.
struct Resolution {
  std::optional<uint16_t> error;
  ResolvedName resolved;
};

// Resolves with C: current and C:\DIR its current directory.
Resolution resolve(std::string_view name, std::string_view current_directory = "DIR") {
  IoRig rig;
  rig.machine.set_current_directory('C', current_directory);
  Resolution result;
  result.error = rig.error_of(
      [&] { result.resolved = resolve_file_name(rig.machine, rig.frame, name); });
  return result;
}

TEST(ResolveFileNameTest, NamesResolveToFullDosNames) {
  struct Case {
    std::string name;
    std::string resolved;
  };
  // A name without a dot gets one after its eighth character, and the extension is cut to three:
  // LONGFILENAME becomes LONGFILE.NAM, its last E dropped. Doubled separators make no extra
  // component, so ".." in SUB\\..\X.CFG still removes SUB. A leading slash counts as the root and
  // is kept as typed.
  const Case cases[] = {
      {"STRIPPED.CFG", "C:\\DIR\\STRIPPED.CFG"},
      {"stripped.cfg", "C:\\DIR\\STRIPPED.CFG"},
      {"C:STRIPPED.CFG", "C:\\DIR\\STRIPPED.CFG"},
      {"c:\\A\\B", "C:\\A\\B"},
      {".\\X.CFG", "C:\\DIR\\X.CFG"},
      {"SUB\\..\\X.CFG", "C:\\DIR\\X.CFG"},
      {"SUB\\\\..\\X.CFG", "C:\\DIR\\X.CFG"},
      {"..\\X", "C:\\X"},
      {"LONGFILENAME", "C:\\DIR\\LONGFILE.NAM"},
      {"A.CFGX", "C:\\DIR\\A.CFG"},
      {"STRIPPEDCFG", "C:\\DIR\\STRIPPED.CFG"},
      {"STRIPPED.CFGXYZ", "C:\\DIR\\STRIPPED.CFG"},
      {"MY FILE.CFG", "C:\\DIR\\MY FILE.CFG"},
      {"/A/B.C", "C:/A/B.C"},
      {"SUB\\.", "C:\\DIR\\SUB\\"},
      {"\xe4" "BC.CFG", "C:\\DIR\\\xe4" "BC.CFG"},
      {"Q:\\X.CFG", "Q:\\X.CFG"},  // rooted: the drive is not asked for
      {"D*R\\X.CFG", "C:\\DIR\\D*R\\X.CFG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Resolution result = resolve(c.name);
    // Stops the whole test at the first raise, leaving later rows unrun.
    ASSERT_FALSE(result.error) << *result.error;
    EXPECT_EQ(result.resolved.name, c.resolved);
    EXPECT_FALSE(result.resolved.wildcard);
  }
}

TEST(ResolveFileNameTest, TheRootAsCurrentDirectoryGetsOneSeparator) {
  // An empty current directory stands for the root, which must not yield C:\\X.CFG with two
  // backslashes.
  EXPECT_EQ(resolve("X.CFG", "").resolved.name, "C:\\X.CFG");
  EXPECT_EQ(resolve("..\\X.CFG", "A\\B").resolved.name, "C:\\A\\X.CFG");
}

TEST(ResolveFileNameTest, BadNamesRaise64AndAMissingDrive68) {
  struct Case {
    std::string name;
    uint16_t error;
  };
  // From C:\DIR the first ".." reaches the root and a second has nothing left to remove, hence 64.
  // Q:X.CFG needs that drive's current directory and so gives 68, while the rooted Q:\X.CFG
  // resolves.
  const Case cases[] = {
      {"A.B.C", 64},        {".CFG", 64},         {"X|Y", 64},          {"X+Y", 64},
      {"COM3:", 64},        {"X\"Y", 64},         {"X[1]", 64},         {"A;B", 64},
      {"..\\..\\X", 64},    {"\\..", 64},         {"LONGFILENAME.CFG", 64},
      {"...", 64},          {"..X", 64},          {"SUB\\.X\\Y", 64},   {"X\x01Y", 64},
      {"\tX.CFG", 64},      {"Q:X.CFG", 68},      {"Q:", 68},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Resolution result = resolve(c.name);
    // Must be an ASSERT, since the next check dereferences the optional.
    ASSERT_TRUE(result.error);
    EXPECT_EQ(*result.error, c.error);
  }
}

TEST(ResolveFileNameTest, ResolvedNamesAreLimitedTo128Characters) {
  std::string directories;
  for (int i = 0; i < 13; ++i) directories += "ABCDEFGH\\";
  // C:\DIR\ and thirteen components make 124 characters.
  const Resolution at_limit = resolve(directories + "ABCD");
  ASSERT_FALSE(at_limit.error);
  EXPECT_EQ(at_limit.resolved.name.size(), 128u);
  EXPECT_EQ(resolve(directories + "ABCDE").error, std::optional<uint16_t>(64));

  // A put-in dot counts: 9 typed characters become 10.
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += "ABCDEFGH\\";
  const Resolution dotted = resolve(twelve + "ABCDEFGHI", "DIRXYZW");
  EXPECT_EQ(dotted.error, std::optional<uint16_t>(64));
  const Resolution undotted = resolve(twelve + "ABCDEFGH", "DIRXYZW");
  EXPECT_FALSE(undotted.error);
  EXPECT_EQ(undotted.resolved.name.size(), 127u);
}

TEST(ResolveFileNameTest, OnlyAWildcardInTheLastComponentIsMarked) {
  EXPECT_TRUE(resolve("*.CFG").resolved.wildcard);
  EXPECT_TRUE(resolve("SUB\\X?.CFG").resolved.wildcard);
  EXPECT_FALSE(resolve("S*B\\X.CFG").resolved.wildcard);
  // A wildcard cut off with the end of a long extension is not in the name.
  EXPECT_FALSE(resolve("X.CFG?").resolved.wildcard);
  EXPECT_EQ(resolve("X.CFG?").resolved.name, "C:\\DIR\\X.CFG");
  EXPECT_TRUE(resolve("X.C?").resolved.wildcard);
  // The ninth character moves into the extension, giving ABCDEFGH.*, so this wildcard survives
  // where the one in X.CFG? is cut off.
  EXPECT_TRUE(resolve("ABCDEFGH*").resolved.wildcard);
}

}  // namespace
}  // namespace tandifex
