// The contract table (support/contract_cases.h) on the simulated machine that
// all the other unit tests use; each host runs the same table against
// itself in its own folder's contract test.
#include <gtest/gtest.h>

#include <string>

#include "support/contract_check.h"
#include "support/simulated_machine.h"

namespace tandifex {
namespace {

// The table's layout on drive C: of the simulated machine, x being C:\T\X;
// the working directory is x's "work", as on the hosts.
class SimulatedContractMachine final : public contract::Machine {
 public:
  SimulatedContractMachine() { machine_.set_current_directory('C', "T\\X\\WORK"); }

  Platform& platform() override { return machine_; }
  const char* dos_prefix() override { return "C:\\T\\X\\"; }
  char missing_drive() override { return 'D'; }
  bool put_file(const char* path, const char* bytes) override {
    machine_.put_file(stored(path), bytes);
    return true;
  }
  bool make_directory(const char* path) override {
    machine_.make_directory(stored(path));
    return true;
  }
  bool hold_elsewhere(const char* path, bool writing) override {
    machine_.hold_by_other_process(stored(path), writing ? SimulatedMachine::OtherHolder::Writer
                                                         : SimulatedMachine::OtherHolder::Reader);
    return true;
  }
  bool standard_input_from(const char* path) override {
    machine_.set_standard_input_file(stored(path));
    return true;
  }
  bool file_holds(const char* path, const char* bytes) override {
    const std::optional<std::string> held = machine_.file_bytes(stored(path));
    return bytes == nullptr ? !held.has_value() : held == std::string(bytes);
  }

 private:
  // "work/a.cfg" as DOS names it: C:\T\X\WORK\A.CFG.
  static std::string stored(std::string path) {
    for (char& c : path) {
      if (c == '/') c = '\\';
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return "C:\\T\\X\\" + path;
  }
  SimulatedMachine machine_;
};

class SimulatedContractTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SimulatedContractTest, AnswersAsDos) {
  SimulatedContractMachine machine;
  contract::expect_case(GetParam(), machine, contract::machine::SIMULATED);
}

INSTANTIATE_TEST_SUITE_P(Contract, SimulatedContractTest, contract::every_case(),
                         contract::case_name);

}  // namespace
}  // namespace tandifex
