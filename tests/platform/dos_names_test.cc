/*
 * Two tables pin down how host file names map to DOS names: one gives the 8.3 form a name is cut
 * to, or its refusal, the other the device a path component stands for. Each row runs under a
 * trace of its input, so a failure names the string that caused it.
 */
#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tandifex {
namespace {

TEST(ShortNameForm, TruncatesAsResolutionDoes) {
  struct Case {
    std::string host_name;
    // Empty when the name has no short form at all, as against one that is merely cut:
    // "longfilename" splits after eight characters, and of the remaining "name" only NAM stays.
    std::optional<std::string> form;
  };
  const Case cases[] = {
      {"stripped.cfg", "STRIPPED.CFG"},
      {"Mixed.Cfg", "MIXED.CFG"},
      {"abcdefgh", "ABCDEFGH"},
      {"longfilename", "LONGFILE.NAM"},  // the ninth character starts the extension
      {"strippedcfg", "STRIPPED.CFG"},
      {"a.cfgx", "A.CFG"},  // a typed extension keeps 3 characters
      {"stripped.cfgxyz", "STRIPPED.CFG"},
      {"longfilename.cfg", std::nullopt},  // the put-in dot, then a typed one
      {"a.b.c", std::nullopt},
      {"x.", "X."},
      {"my file.cfg", "MY FILE.CFG"},  // blanks are ordinary characters
      {"\xe4\xf6.txt", "\xe4\xf6.TXT"},  // only a to z change case
      {".bashrc", std::nullopt},
      {".", std::nullopt},
      {"a+b", std::nullopt},
      {"a|b", std::nullopt},
      {"x[1]", std::nullopt},
      {"a:b", std::nullopt},
      {"back\\slash", std::nullopt},
      {"tab\there", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host_name);
    EXPECT_EQ(short_name_form(c.host_name), c.form);
  }
}

// The whole base name must match, so "CONS" and "XCON" fail, while ".CON" has an empty base.
TEST(DosDeviceName, BaseNameBeforeTheFirstDotInAnyCase) {
  struct Case {
    std::string component;
    std::optional<DosDevice> device;
  };
  const Case cases[] = {
      {"CON", DosDevice::Con},       {"con", DosDevice::Con},   {"NUL.TXT", DosDevice::Nul},
      {"Nul.x.y", DosDevice::Nul},   {"AUX", DosDevice::Aux},   {"PRN", DosDevice::Prn},
      {"COM1", DosDevice::Com1},     {"com4.cfg", DosDevice::Com4},
      {"LPT1", DosDevice::Lpt1},     {"LPT3", DosDevice::Lpt3},
      {"COM5", std::nullopt},        {"LPT4", std::nullopt},    {"CONS", std::nullopt},
      {"CO", std::nullopt},          {"XCON", std::nullopt},    {"", std::nullopt},
      {".CON", std::nullopt},        {"STRIPPED.CFG", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.component);
    // No row expects Lpt2, so a match that leaves the output unwritten fails below.
    DosDevice device = DosDevice::Lpt2;
    EXPECT_EQ(is_dos_device_name(c.component, &device), c.device.has_value());
    if (c.device) {
      EXPECT_EQ(device, *c.device);
    }
    // The output pointer may be omitted without changing the answer.
    EXPECT_EQ(is_dos_device_name(c.component), c.device.has_value());
  }
}

}  // namespace
}  // namespace tandifex
