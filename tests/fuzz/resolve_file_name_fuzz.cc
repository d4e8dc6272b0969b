// resolve_file_name over arbitrary names: it never crashes; a resolved name
// is at most 128 characters, begins with a drive, a colon and a separator,
// holds no small letters, reports a wildcard exactly when the last component
// of the resolved name holds one (a wildcard cut off with the end of a long
// extension never reaches DOS, and none appears that was not typed), and
// resolves to itself; a refusal is 64 or 68.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_rules.h"
#include "io/file_names.h"

namespace {

using tandifex::fuzz::require;

bool last_component_has_wildcard(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);  // the drive is no component
  const std::size_t separator = name.find_last_of("\\/");
  const std::string_view last = separator == std::string_view::npos ? name : name.substr(separator + 1);
  return last.find_first_of("*?") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  tandifex::IoRig rig;
  rig.start();
  rig.machine.set_current_directory('C', "LYNX\\CFG");
  rig.machine.add_drive('D');

  tandifex::ResolvedName resolved;
  const std::optional<uint16_t> error = rig.error_of(
      [&] { resolved = tandifex::resolve_file_name(rig.machine, rig.frame, name); });
  if (error) {
    require(*error == 64 || *error == 68, "a name is refused with 64 or 68 only");
    return 0;
  }
  const std::string& full = resolved.name;
  require(full.size() <= tandifex::MAX_RESOLVED_NAME, "at most 128 characters");
  require(full.size() >= 3 && full[1] == ':' && (full[2] == '\\' || full[2] == '/'),
          "drive, colon, separator");
  for (const char c : full) require(!(c >= 'a' && c <= 'z'), "capitals only");
  require(resolved.wildcard == last_component_has_wildcard(full), "the wildcard flag");
  require(!resolved.wildcard || last_component_has_wildcard(name), "no wildcard that was not typed");

  tandifex::ResolvedName again;
  const std::optional<uint16_t> second = rig.error_of(
      [&] { again = tandifex::resolve_file_name(rig.machine, rig.frame, full); });
  require(!second, "a resolved name resolves");
  require(again.name == full, "resolving is idempotent");
  require(again.wildcard == last_component_has_wildcard(full), "the wildcard flag of a resolved name");
  return 0;
}
